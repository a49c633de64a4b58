#pragma once

#include <algorithm>
#include <initializer_list>

#include <krsdk/csp/algorithms.h>

// The families of keys that a container treats alike.

namespace krsdk::csp {

constexpr bool is_one_of(ALG_ID algorithm, std::initializer_list<ALG_ID> family) {
  return std::find(family.begin(), family.end(), algorithm) != family.end();
}

constexpr bool is_rsa_key(ALG_ID algorithm) { return is_one_of(algorithm, {CALG_RSA_SIGN, CALG_RSA_KEYX}); }

constexpr bool is_ecdsa_key(ALG_ID algorithm) { return is_one_of(algorithm, {CALG_ECDSA, CALG_ECDH}); }

constexpr bool is_gost_2001_key(ALG_ID algorithm) {
  return is_one_of(algorithm, {CALG_GR3410EL, CALG_DH_EL_SF, CALG_DH_EL_EPHEM});
}

constexpr bool is_gost_2012_256_key(ALG_ID algorithm) {
  return is_one_of(algorithm, {CALG_GR3410_12_256, CALG_DH_GR3410_12_256_SF, CALG_DH_GR3410_12_256_EPHEM});
}

constexpr bool is_gost_2012_512_key(ALG_ID algorithm) {
  return is_one_of(algorithm, {CALG_GR3410_12_512, CALG_DH_GR3410_12_512_SF, CALG_DH_GR3410_12_512_EPHEM});
}

constexpr bool is_gost_key_pair(ALG_ID algorithm) {
  return is_gost_2001_key(algorithm) || is_gost_2012_256_key(algorithm) || is_gost_2012_512_key(algorithm);
}

constexpr bool is_foreign_key_pair(ALG_ID algorithm) {
  return is_rsa_key(algorithm) || is_ecdsa_key(algorithm) || algorithm == CALG_ED25519;
}

constexpr bool is_gost_symmetric_key(ALG_ID algorithm) {
  return is_one_of(algorithm, {CALG_G28147, CALG_GR3412_2015_M, CALG_GR3412_2015_K, CALG_GOST_GENERIC_SECRET});
}

constexpr bool is_foreign_symmetric_key(ALG_ID algorithm) {
  return is_one_of(algorithm, {CALG_DES, CALG_RC2, CALG_3DES, CALG_3DES_112, CALG_AES_128, CALG_AES_192, CALG_AES_256,
                               CALG_GENERIC_SECRET, CALG_HYBRID_SECRET, CALG_RC4});
}

/// A master key, which a container holds alone and in place of key pairs.
constexpr bool is_symmetric_key(ALG_ID algorithm) {
  return is_gost_symmetric_key(algorithm) || is_foreign_symmetric_key(algorithm);
}

/// A key that is protected with AES and SHA-2 in place of the GOST algorithms.
constexpr bool is_foreign_key(ALG_ID algorithm) {
  return is_foreign_key_pair(algorithm) || is_foreign_symmetric_key(algorithm);
}

/// A master key whose length the header records, because the algorithm does not fix it.
constexpr bool has_variable_length(ALG_ID algorithm) {
  return is_one_of(algorithm, {CALG_RC2, CALG_RC4, CALG_GENERIC_SECRET, CALG_GOST_GENERIC_SECRET});
}

/// A key that only a signed header can describe.
constexpr bool needs_signed_header(ALG_ID algorithm) {
  return is_symmetric_key(algorithm) || is_foreign_key_pair(algorithm);
}

/// Whether the two keys may share a container: they are the signature and the exchange key of one family.
constexpr bool check_keys_non_hybrid(ALG_ID primary, ALG_ID secondary) {
  constexpr ALG_ID kPairs[][2] = {
      {CALG_GR3410_12_512, CALG_DH_GR3410_12_512_SF},
      {CALG_GR3410_12_256, CALG_DH_GR3410_12_256_SF},
      {CALG_GR3410EL, CALG_DH_EL_SF},
      {CALG_RSA_SIGN, CALG_RSA_KEYX},
      {CALG_ECDSA, CALG_ECDH},
  };
  for (const auto& [signature, exchange] : kPairs) {
    if (primary == signature || primary == exchange) {
      return secondary == (primary == signature ? exchange : signature);
    }
  }
  return true;
}

}  // namespace krsdk::csp
