#pragma once

#include <cstdint>
#include <memory>

#include "provider/core/container.h"
#include "provider/keys/key.h"
#include "provider/keys/material/key_material.h"

namespace krsdk::csp {

/// An elliptic-curve key pair, or its public half. A copy shares nothing with the original.
struct CRYPT_KEY_PAIR final : CRYPT_KEY {
  const algorithms::Curve& curve() const { return *parameters.curve->curve(); }

  KeyParameters parameters;
  /// The `PrivateKeyAttributes::flags` with which it was made.
  std::uint32_t attributes = 0;
  /// Of the kind `MULGFQ`. Empty for a public key, and while the secret is on the carrier.
  CRYPT_KEY_MATERIAL private_key;
  /// x and then y, each little-endian. It may be empty while the secret is on the carrier.
  Bytes public_key;
};

using KeyPairPtr = std::unique_ptr<CRYPT_KEY_PAIR>;

/// Null for a session key, and for null.
inline CRYPT_KEY_PAIR* as_key_pair(CRYPT_KEY* key) { return dynamic_cast<CRYPT_KEY_PAIR*>(key); }
inline const CRYPT_KEY_PAIR* as_key_pair(const CRYPT_KEY* key) { return dynamic_cast<const CRYPT_KEY_PAIR*>(key); }

inline KeyPairPtr DuplicateKeyPair(const CRYPT_KEY_PAIR& pair) { return std::make_unique<CRYPT_KEY_PAIR>(pair); }

/// A pair whose keys come later. `NTE_BAD_ALGID` unless the algorithm fits the curve; `NTE_NOT_SUPPORTED` for RSA and
/// the 25519 algorithms.
Expected<KeyPairPtr> create_empty_key_pair(ALG_ID algorithm, const KeyParameters& parameters, std::uint32_t attributes);

/// A public-only pair. `NTE_BAD_ALGID` unless the algorithm fits the curve, `NTE_BAD_PUBLIC_KEY` unless the point is
/// on it and of its prime order.
Expected<KeyPairPtr> create_public_key(ALG_ID algorithm, const KeyParameters& parameters, ByteView point);

/// The pair of a private key with a mask of any kind, in memory only. `attributes` as in `CRYPT_KEY_PAIR`.
Expected<KeyPairPtr> create_key_pair(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ALG_ID algorithm,
                                     const KeyParameters& parameters, CRYPT_KEY_MATERIAL private_key,
                                     std::uint32_t attributes);

/// `NTE_BAD_KEYSET_PARAM` if the context names a curve that the algorithm does not fit.
Expected<KeyParameters> parameters_for_new_key(const CRYPT_CONTAINER& container, ALG_ID algorithm);

/// A fresh pair from a physically seeded generator, in memory only, on the curve that the context names for it.
Expected<KeyPairPtr> generate_key_pair(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ALG_ID algorithm,
                                       std::uint32_t attributes);

enum class PointCombination { Sum, Difference };

/// Makes `key` the sum of both public keys, or `key` less `other`. `NTE_BAD_PUBLIC_KEY` if they lie on different
/// curves or cancel out.
Status AddEllipticPublicKeys(PointCombination combination, CRYPT_KEY_PAIR& key, const CRYPT_KEY_PAIR& other);

/// The agreed point (x, y) of a loaded private key and a peer's public key, under a little-endian UKM.
Expected<SecretBytes> CalculateEccDH(const CRYPT_KEY_PAIR& own, ByteView ukm, const CRYPT_KEY_PAIR& peer);

}  // namespace krsdk::csp
