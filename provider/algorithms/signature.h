#pragma once

#include <optional>

#include "provider/algorithms/curve.h"
#include "provider/algorithms/digest.h"

// Keys, nonces, digests and UKMs are read as little-endian numbers. A signature is r and then s, each little-endian in
// `curve.size()` bytes.

namespace krsdk::csp::algorithms {

/// GOST R 34.10-2012. The nonce is secret, uniform below q and never used again. Nothing if it happens to make r or s
/// zero: draw another.
std::optional<Bytes> gost_sign(const Curve& curve, ByteView private_key, ByteView digest, ByteView nonce);
/// False also for a signature of the wrong size and a point off the curve.
bool gost_verify(const Curve& curve, ByteView public_key, ByteView digest, ByteView signature);

/// ECDSA, with the same contracts. A digest that is longer than q loses its low bits.
std::optional<Bytes> ecdsa_sign(const Curve& curve, ByteView private_key, ByteView digest, ByteView nonce);
bool ecdsa_verify(const Curve& curve, ByteView public_key, ByteView digest, ByteView signature);

/// The shared point of VKO (RFC 7836, section 4.3): cofactor * UKM * private key times the peer's point. A UKM of zero
/// counts as 1. Nothing unless the peer's point is a public key of the curve.
std::optional<SecretBytes> vko_point(const Curve& curve, ByteView private_key, ByteView peer_key, ByteView ukm);
/// The digest of that point.
std::optional<SecretBytes> vko(const Curve& curve, DigestAlgorithm algorithm, ByteView private_key, ByteView peer_key,
                               ByteView ukm);

}  // namespace krsdk::csp::algorithms
