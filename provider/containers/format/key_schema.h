#pragma once

#include <cstdint>
#include <optional>

#include "provider/containers/format/der.h"
#include "provider/containers/format/identifiers.h"
#include "provider/support/asn1_values.h"

// The structures of primary.key and masks.key. Their tags and constraints are in schema/key_schema.cpp.

namespace krsdk::csp {

// The classic form.

/// The keys are masked first, and then encrypted.
struct GostPrivateKeys {
  SecretBytes primary_key;
  std::optional<SecretBytes> secondary_key;
  std::optional<Bytes> mac;  ///< Never written.
};

struct GostPrivateMasks {
  SecretBytes mask;
  SecretBytes random_status;  ///< Seeds the container's generator, and salts the encryption of the keys.
  Bytes random_mac;           ///< A checksum of the status, keyed by the last 32 bytes of the mask.
};

// The form of generation 4.

struct CspPrivateKeys {
  AlgorithmIdentifier algorithm;
  SecretBytes value;  ///< The encrypted keys, or the mask.
  /// With the keys a `CspPrivateKeysLengthParams`; with the mask a `CspPrivateMasksEncV2Params` or a
  /// `CspPrivateMasksProtectedParams`.
  std::optional<Bytes> parameters;
  std::optional<AlgorithmIdentifier> mac_algorithm;
  std::optional<Bytes> mac;
};

using CspPrivateMasks = CspPrivateKeys;

/// 0 for an absent key.
struct CspPrivateKeysLengthParams {
  std::uint32_t primary_key_bits = 0;
  std::uint32_t secondary_key_bits = 0;
};

/// How the key of a protecting container becomes a key-encryption key.
struct CspPrivateMasksEncV2Params {
  std::uint32_t key_derivation_index = 0;
  Bytes key_derivation_data;
};

struct CspPrivateMasksProtectedParams {
  CspPrivateMasksEncV2Params secondary_encryption_params;
  std::optional<Bytes> encryption_params;  ///< A `CspPrivateMasksEncV2Params`, if a container stands in for the PIN.
};

// The foreign form, whose primary.key is the `AuthenticatedData` of token_schema.h.

inline constexpr std::size_t kTokenIvSize = 8;

struct ForeignPrivateMasks {
  SecretBytes random_key;
  SecretBytes random_status;
  Bytes random_mac;
  /// The initial values with which protecting containers encrypt the token.
  std::optional<Bytes> encryption_container_value;
  std::optional<Bytes> secondary_encryption_container_value;
};

}  // namespace krsdk::csp
