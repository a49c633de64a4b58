#pragma once

#include <cstdint>
#include <optional>

#include <krsdk/csp/algorithms.h>

#include "provider/algorithms/block_cipher.h"
#include "provider/containers/key_families.h"
#include "provider/keys/material/key_material.h"

namespace krsdk::csp {

/// The length of a key in bits travels in the upper half of the flags that make it.
inline constexpr unsigned kKeyBitsShift = 16;

/// In `CRYPT_MODE_CTR_ACPKM_OMAC` the IV is the nonce and then a seed, from which the keys of the message are derived.
inline constexpr std::size_t kMessageKeySeedSize = 8;

/// A row of the table of session-key algorithms. Sizes are in bytes.
struct SessionAlgorithm {
  ALG_ID id;
  std::optional<algorithms::CipherAlgorithm> cipher;
  MaskKind mask;
  std::size_t key_size;
  /// The range of a length that the caller may choose; 0 where there is no choice.
  std::size_t shortest_key = 0;
  std::size_t longest_key = 0;

  std::size_t block_size() const { return cipher ? algorithms::CipherSpec{*cipher}.block_size() : 0; }
  bool takes_key_size(std::size_t size) const {
    return size == key_size || (size != 0 && size >= shortest_key && size <= longest_key);
  }
};

/// Null for an algorithm that is no session key's.
const SessionAlgorithm* find_session_algorithm(ALG_ID algorithm);

std::size_t GetDefaultIvLength(ALG_ID algorithm, std::uint32_t mode);

/// The key-encryption keys of GOST 28147-89, into which a `CALG_G28147` key can be turned and back.
constexpr bool is_gost28147_export_key(ALG_ID algorithm) {
  return is_one_of(algorithm, {CALG_RUR_EXPORT, CALG_SIMPLE_EXPORT, CALG_RUR12_EXPORT});
}

constexpr bool is_gost3412_key(ALG_ID algorithm) {
  return is_one_of(algorithm, {CALG_GR3412_2015_M, CALG_GR3412_2015_K});
}
constexpr bool is_ecb_export_key(ALG_ID algorithm) {
  return is_one_of(algorithm, {CALG_SIMPLE_EXPORT_M, CALG_SIMPLE_EXPORT_K});
}
constexpr bool is_kexp15_key(ALG_ID algorithm) { return is_one_of(algorithm, {CALG_KEXP_2015_M, CALG_KEXP_2015_K}); }
constexpr bool is_mgm_export_key(ALG_ID algorithm) {
  return is_one_of(algorithm, {CALG_MGM_EXPORT_M, CALG_MGM_EXPORT_K});
}

constexpr bool is_gost3412_export_key(ALG_ID algorithm) {
  return is_ecb_export_key(algorithm) || is_kexp15_key(algorithm) || is_mgm_export_key(algorithm);
}

/// A key under which session keys can be exported and imported.
constexpr bool is_key_encryption_key(ALG_ID algorithm) {
  return is_gost28147_export_key(algorithm) || is_gost3412_export_key(algorithm) || algorithm == CALG_RUR_AGREEDKEY_DH;
}

constexpr bool is_uec_key(ALG_ID algorithm) {
  return is_one_of(algorithm, {CALG_UECSYMMETRIC, CALG_UECSYMMETRIC_EPHEM});
}

}  // namespace krsdk::csp
