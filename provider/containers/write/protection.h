#pragma once

#include <cstddef>
#include <string_view>

#include <krsdk/csp/algorithms.h>

#include "provider/core/parameter_sets.h"

namespace krsdk::csp {

enum class ProtectionScheme {
  None,
  RussianPbkdf2,
  ForeignPbkdf2,
  // The legacy schemes, by the MAC that makes the check value.
  Kuznyechik,
  Magma,
  Gost28147,
  Aes,
};

/// How a container's password becomes its check value and the key that protects its keys.
struct Protection {
  ProtectionScheme scheme = ProtectionScheme::None;
  LPCRYPT_PARAMS cipher_params = nullptr;
  LPCRYPT_PARAMS hash_params = nullptr;

  /// The identifier by which a header names the scheme.
  std::string_view oid() const;
  /// The bytes of a password check value, and of the MACs in the key files.
  std::size_t check_length() const;
  bool uses_pbkdf2() const {
    return scheme == ProtectionScheme::RussianPbkdf2 || scheme == ProtectionScheme::ForeignPbkdf2;
  }

  friend bool operator==(const Protection&, const Protection&) = default;
};

Protection make_russian_pbkdf2_protection_params();
Protection make_foreign_pbkdf2_protection_params();
/// The PBKDF2 scheme that suits a container whose primary key has this algorithm.
Protection make_pbkdf2_protection_params(ALG_ID algorithm);

/// For a foreign key that is kept in the GOST forms.
Protection make_gost_force_protection_params();

/// The legacy scheme that follows from the primary key and the container's parameter sets.
Protection make_protection_params(ALG_ID algorithm, LPCRYPT_PARAMS key_params, LPCRYPT_PARAMS cipher_params,
                                  LPCRYPT_PARAMS hash_params);

}  // namespace krsdk::csp
