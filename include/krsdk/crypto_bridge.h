#pragma once

#include <cstdint>

#include <krsdk/csp/errors.h>
#include <krsdk/csp/types.h>
#include <krsdk/export.h>

// The GOST operations of the SDK, each a fixed sequence of CryptoAPI calls. They need no `KRSDK::initialize`, and any
// thread may call them.
//
// A function returns 0, or a `CspError` after printing one line to standard output; its outputs are then untouched.
// Hashes are GOST R 34.11-2012 of 256 bits and ciphers GOST 28147-89. Labels and PINs are zero-terminated.

inline constexpr std::uint32_t kBridgeHashSize = 32;
inline constexpr std::uint32_t kBridgeKeySize = 32;
inline constexpr std::uint32_t kBridgeIvSize = 8;

// The sizes that output areas must have. An HMAC takes the first `kBridgeHashSize` bytes of its area.
inline constexpr std::uint32_t kBridgeHmacAreaSize = 64;
inline constexpr std::uint32_t kBridgePublicKeyAreaSize = 200;
inline constexpr std::uint32_t kBridgeSignatureAreaSize = 256;

extern "C" {

/// Writes the hash of `data`, `kBridgeHashSize` bytes, to `output`.
KRSDK_API std::uint32_t hashData(const std::uint8_t* data, std::uint32_t length, std::uint8_t* output);

/// Starts a hash, which takes any number of updates and exactly one completion.
KRSDK_API std::uint32_t createHash(HCRYPTHASH* hash, HCRYPTPROV* context);
KRSDK_API std::uint32_t updateHash(HCRYPTHASH* hash, const std::uint8_t* data, std::uint32_t length);
/// Releases the hash and, if it is given, the context, and sets their cells to 0, also when it fails.
KRSDK_API std::uint32_t completeHash(HCRYPTHASH* hash, HCRYPTPROV* context, std::uint8_t* output);

/// `NTE_BAD_LEN` unless the key has `kBridgeKeySize` bytes.
KRSDK_API std::uint32_t hmac(const std::uint8_t* data, std::uint32_t dataLength, const std::uint8_t* key,
                             std::uint32_t keyLength, std::uint8_t* output);

/// Starts an HMAC, which takes any number of updates and exactly one completion.
KRSDK_API std::uint32_t createHmac(HCRYPTHASH* hash, HCRYPTPROV* context, HCRYPTKEY* keyHandle, const std::uint8_t* key,
                                   std::uint32_t keyLength);
KRSDK_API std::uint32_t updateHmac(HCRYPTHASH* hash, const std::uint8_t* data, std::uint32_t length);
/// Releases the hash and, if they are given, the context and the key, and sets their cells to 0, also when it fails.
KRSDK_API std::uint32_t completeHmac(HCRYPTHASH* hash, HCRYPTPROV* context, HCRYPTKEY* keyHandle, std::uint8_t* output);

/// Derives a key with 2000 iterations. `destroyKey` frees it together with its context.
KRSDK_API std::uint32_t pbkdf2(const std::uint8_t* password, std::uint32_t passwordLength, const std::uint8_t* salt,
                               std::uint32_t saltLength, HCRYPTKEY* key);
/// The HMAC of `data` under that key.
KRSDK_API std::uint32_t pbkdf2_hmac(const std::uint8_t* password, std::uint32_t passwordLength,
                                    const std::uint8_t* salt, std::uint32_t saltLength, const std::uint8_t* data,
                                    std::uint32_t dataLength, std::uint8_t* output);
/// Decrypts under that key, with an IV of `kBridgeIvSize` bytes, and removes the padding. A null `output` asks for the
/// length alone, which is never more than `ciphertextLength`.
KRSDK_API std::uint32_t decryptCBC(const std::uint8_t* ciphertext, std::uint32_t ciphertextLength,
                                   const std::uint8_t* password, std::uint32_t passwordLength, const std::uint8_t* salt,
                                   std::uint32_t saltLength, const std::uint8_t* iv, std::uint8_t* output,
                                   std::uint32_t* outputLength);

/// Encrypts under the hash of `secret`, to as many bytes as the plaintext has. The IV is fixed and nothing is
/// authenticated, so a secret must serve for one message only.
KRSDK_API std::uint32_t encryptData(const std::uint8_t* secret, std::uint32_t secretLength,
                                    const std::uint8_t* plaintext, std::uint32_t plaintextLength, std::uint8_t* output);
/// Gives the plaintext up to its first zero byte, zero-terminated. Unless the plaintext is known to hold one, `output`
/// needs room for one byte more than the ciphertext has.
KRSDK_API std::uint32_t decryptData(const std::uint8_t* secret, std::uint32_t secretLength,
                                    const std::uint8_t* ciphertext, std::uint32_t ciphertextLength, char* output);

/// Generates a signature key in the container, which is created if need be. An existing key is replaced.
KRSDK_API std::uint32_t createKeypair(const char* label, const char* pin);
/// Deletes the container with its keys. It fails if there is no such container.
KRSDK_API std::uint32_t deleteKeypair(const char* label);
/// Puts the container under `newPin`. A wrong `oldPin` fails and changes nothing.
KRSDK_API std::uint32_t changePin(const char* label, const char* oldPin, const char* newPin);

/// The SubjectPublicKeyInfo in DER.
KRSDK_API std::uint32_t getPublicKey(const char* label, const char* pin, std::uint8_t* output,
                                     std::uint32_t* outputLength);
/// The caller ends the key with `destroyKey` and the context with `CryptReleaseContext`. No PIN has been presented.
KRSDK_API std::uint32_t getPrivateKey(const char* label, HCRYPTPROV* context, HCRYPTKEY* key);

/// The signature is r and then s, each little-endian. `NTE_BAD_LEN` unless the digest has `kBridgeHashSize` bytes.
KRSDK_API std::uint32_t signDigest(const char* label, const char* pin, const std::uint8_t* digest,
                                   std::uint32_t digestLength, std::uint8_t* output, std::uint32_t* outputLength);
/// 0 only for a valid signature, given in the form that `signDigest` writes.
KRSDK_API std::uint32_t verifySignature(const std::uint8_t* signature, std::uint32_t signatureLength,
                                        const std::uint8_t* digest, std::uint32_t digestLength,
                                        const std::uint8_t* publicKeyInfo, std::uint32_t publicKeyInfoLength);

/// Does nothing for 0.
KRSDK_API void destroyKey(HCRYPTKEY key);

/// Prints the bytes on one line: "0a ff".
KRSDK_API void printHex(const std::uint8_t* data, std::uint32_t length);
/// Prints the provider's algorithms, one a line: "CALG_MDC2: 33054".
KRSDK_API void listAlgs();
}
