#pragma once

#include "sdk/crypto/cryptor.h"

/// The crypto bridge in the SDK's types. Every failure throws `GostCSPError`, but for `UntrustedFolder` where the
/// provider has refused a folder of its own, or a library that its settings name.
namespace krsdk::GostCSP {

Bytes hashData(ByteView data);
/// The key has 32 bytes.
Bytes hmac(ByteView data, const SecretBytes& key);

std::unique_ptr<HashFunction> createHash();
std::unique_ptr<HmacFunction> createHmac(const SecretBytes& key);

/// These two work under the key that PBKDF2 derives from the password and the salt. The IV has 8 bytes.
Bytes pbkdf2Hmac(ByteView data, ByteView salt, const SecretBytes& password);
SecretBytes decryptCBC(ByteView ciphertext, ByteView salt, const SecretBytes& password, ByteView iv);

void createKeypair(const std::string& label, const SecretBytes& pin);
/// Throws nothing, whether or not there was such a container.
void deleteKeypair(const std::string& label);
void changePin(const std::string& label, const SecretBytes& oldPin, const SecretBytes& newPin);
/// The SubjectPublicKeyInfo as hexadecimal DER.
std::string getPublicKey(const std::string& label, const SecretBytes& pin);
/// The signature in the provider's byte order: r, then s, little-endian.
Bytes signDigest(ByteView digest, const std::string& label, const SecretBytes& pin);

}  // namespace krsdk::GostCSP
