#pragma once

#include <string>

#include "platform/crypto/p256.h"

// What the SDK does with its P-256 keys. Failures are logged, and thrown as `secureEnclaveError`.

namespace krsdk {

struct KeyPair {
  platform::PublicKey publicKey;
  platform::PrivateKey privateKey;
};

enum class SignatureAlgorithm {
  DigestX962SHA256,   ///< The data is a SHA-256 digest and is signed as it is.
  MessageX962SHA256,  ///< The data is hashed first.
};

/// The ECDSA signature as a DER SEQUENCE of r and s.
Bytes sign(const platform::PrivateKey& key, ByteView data, SignatureAlgorithm algorithm);

/// The SubjectPublicKeyInfo as hexadecimal DER.
std::string der(const platform::PublicKey& key);
/// The same for a P-256 or P-192 point. Any other bytes are logged, and given back in hexadecimal as they are.
std::string der(ByteView point);

Bytes eciesEncrypt(ByteView data, const platform::PublicKey& publicKey);
SecretBytes eciesDecrypt(ByteView data, const platform::PrivateKey& privateKey);

}  // namespace krsdk
