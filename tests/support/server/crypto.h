#pragma once

#include <optional>
#include <string>
#include <string_view>

// The server's own cryptography, straight from libcrypto and libgcrypt.

namespace krsdk::test::server {

enum class Family {
  Gost,   ///< GOST R 34.11-2012 and GOST R 34.10-2012, 256 bits, on the curve 1.2.643.7.1.2.1.1.1.
  Ecdsa,  ///< SHA-256 and ECDSA on P-256.
};

std::string toHex(std::string_view bytes);
std::optional<std::string> fromHex(std::string_view text);
std::string toBase64(std::string_view bytes);
std::optional<std::string> fromBase64(std::string_view text);

std::string randomBytes(std::size_t count);

std::string hash(Family family, std::string_view message);
std::string hmac(Family family, std::string_view key, std::string_view message);

/// PBKDF2 with the family's HMAC: 2000 iterations, 32 bytes.
std::string deriveKey(Family family, std::string_view secret, std::string_view salt);
/// AES-256, or GOST 28147-89 with the S-box 1.2.643.2.2.31.1. ECB without an IV; with one, CBC with PKCS #7 padding.
std::string encrypt(Family family, std::string_view key, std::string_view iv, std::string plaintext);
/// GOST 28147-89 under the S-box of that OID, in CFB mode with the key meshing of RFC 4357, 2.3.
std::string encryptMeshedCFB(std::string_view sbox, std::string_view key, std::string_view iv, std::string plaintext);

/// `publicKey` is a DER SubjectPublicKeyInfo. An ECDSA signature is DER; a GOST one is s and r, big-endian (RFC 4491,
/// 2.2.2). Whatever is malformed does not verify.
bool verifyDigest(Family family, std::string_view publicKey, std::string_view digest, std::string_view signature);

inline bool verifyMessage(Family family, std::string_view publicKey, std::string_view message,
                          std::string_view signature) {
  return verifyDigest(family, publicKey, hash(family, message), signature);
}

}  // namespace krsdk::test::server
