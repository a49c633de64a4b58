#pragma once

#include <cstdint>
#include <optional>

#include <krsdk/secret_bytes.h>

// RSA and Ed25519, for the headers of containers that hold such keys.

namespace krsdk::csp::algorithms {

struct RsaPubKey {
  Bytes modulus;  ///< Most significant byte first, without leading zeros.
  std::uint32_t exponent = 0;
};

/// The RSAPublicKey of PKCS #1.
Bytes encode_rsa_public_key(const RsaPubKey& key);
std::optional<RsaPubKey> decode_rsa_public_key(ByteView der);

/// Private keys are the DER of the RSAPrivateKeyObject of PKCS #15. Nothing if it is malformed or has no public half.
std::optional<RsaPubKey> rsa_public_key_of(ByteView private_key);

/// RSASSA-PKCS1-v1_5 with SHA-256. The signature is as long as the modulus, most significant byte first.
std::optional<Bytes> rsa_sign(ByteView private_key, ByteView message);
bool rsa_verify(const RsaPubKey& key, ByteView message, ByteView signature);

/// A private key is the seed of RFC 8032. A point is x and then y on the Edwards curve, little-endian in 32 bytes each.
std::optional<Bytes> ed25519_public_point(ByteView private_key);
/// The point of a public key in the encoding of RFC 8032.
std::optional<Bytes> ed25519_decode_point(ByteView encoded);

std::optional<Bytes> ed25519_sign(ByteView private_key, ByteView message);
bool ed25519_verify(ByteView point, ByteView message, ByteView signature);

}  // namespace krsdk::csp::algorithms
