#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <krsdk/csp/algorithms.h>

#include "provider/algorithms/block_cipher.h"
#include "provider/algorithms/curve.h"
#include "provider/algorithms/digest.h"

namespace krsdk::csp {

inline constexpr std::string_view id_Gost28147_89_TestParamSet = "1.2.643.2.2.31.0";
inline constexpr std::string_view id_Gost28147_89_RaredeRur_A_ParamSet = "1.2.643.2.2.31.1";
inline constexpr std::string_view id_tc26_gost_28147_paramSetISO = "1.2.643.7.1.2.5.1.1";
inline constexpr std::string_view id_tc26_cipher_gost_3412_2015_M = "1.2.643.7.1.1.5.1";
inline constexpr std::string_view id_tc26_cipher_gost_3412_2015_K = "1.2.643.7.1.1.5.2";

inline constexpr std::string_view id_GostR3411_94_TestParamSet = "1.2.643.2.2.30.0";
inline constexpr std::string_view id_GostR3411_94_RaredeRurParamSet = "1.2.643.2.2.30.1";
inline constexpr std::string_view id_tc26_gost3411_2012_256 = "1.2.643.7.1.1.2.2";
inline constexpr std::string_view id_tc26_gost3411_2012_512 = "1.2.643.7.1.1.2.3";

inline constexpr std::string_view id_GostR3410_2001_TestParamSet = "1.2.643.2.2.35.0";
inline constexpr std::string_view id_GostR3410_2001_RaredeRur_A_ParamSet = "1.2.643.2.2.35.1";
inline constexpr std::string_view id_GostR3410_2001_RaredeRur_B_ParamSet = "1.2.643.2.2.35.2";
inline constexpr std::string_view id_GostR3410_2001_RaredeRur_C_ParamSet = "1.2.643.2.2.35.3";
inline constexpr std::string_view id_GostR3410_2001_RaredeRur_XchA_ParamSet = "1.2.643.2.2.36.0";
inline constexpr std::string_view id_GostR3410_2001_RaredeRur_XchB_ParamSet = "1.2.643.2.2.36.1";
inline constexpr std::string_view id_tc26_gost_3410_2012_256_paramSetA = "1.2.643.7.1.2.1.1.1";
inline constexpr std::string_view id_tc26_gost_3410_2012_256_paramSetB = "1.2.643.7.1.2.1.1.2";
inline constexpr std::string_view id_tc26_gost_3410_2012_256_paramSetC = "1.2.643.7.1.2.1.1.3";
inline constexpr std::string_view id_tc26_gost_3410_2012_256_paramSetD = "1.2.643.7.1.2.1.1.4";
inline constexpr std::string_view id_tc26_gost_3410_2012_512_paramSetTest = "1.2.643.7.1.2.1.2.0";
inline constexpr std::string_view id_tc26_gost_3410_2012_512_paramSetA = "1.2.643.7.1.2.1.2.1";
inline constexpr std::string_view id_tc26_gost_3410_2012_512_paramSetB = "1.2.643.7.1.2.1.2.2";
inline constexpr std::string_view id_tc26_gost_3410_2012_512_paramSetC = "1.2.643.7.1.2.1.2.3";
inline constexpr std::string_view id_prime192v1 = "1.2.840.10045.3.1.1";
inline constexpr std::string_view id_secp224r1 = "1.3.132.0.33";
inline constexpr std::string_view id_prime256v1 = "1.2.840.10045.3.1.7";
inline constexpr std::string_view id_secp384r1 = "1.3.132.0.34";
inline constexpr std::string_view id_Curve25519 = "1.3.6.1.4.1.11591.15.1";

enum class ParameterKind : std::uint8_t {
  Any = 0,  ///< Only for a look-up.
  Hash94 = 30,
  Cipher89 = 31,
  Curve2001 = 37,
  Curve512 = 39,
  Curve256 = 47,
  Hash256 = 48,
  Hash512 = 49,
  Cipher2012 = 50,  ///< GOST 28147-89 as it is used with the algorithms of 2012.
  Kuznyechik = 51,
  Magma = 52,
  EcdsaCurve = 53,
  EddsaCurve = 54,
};

/// A built-in parameter set. There is one object for each, for good, so sets are held and compared by address.
struct CRYPT_PARAMS {
  ParameterKind kind;
  std::string_view oid;
  bool is_default = false;  ///< Of its kind.

  // What a new key of a cipher set starts with.
  std::uint32_t default_mode = 0;  ///< A value of `KP_MODE`.
  bool default_key_meshing = false;
  ALG_ID default_export = 0;

  bool is_hash() const;
  bool is_cipher() const;
  /// A set of GOST 28147-89, of either kind.
  bool is_gost28147() const { return kind == ParameterKind::Cipher89 || kind == ParameterKind::Cipher2012; }
  bool is_curve() const { return !is_hash() && !is_cipher(); }

  /// Null for a set that is no curve, and for the EdDSA curve.
  const algorithms::Curve* curve() const;
  /// The bytes of a private key, and of one coordinate. 0 for a set that is no curve.
  std::size_t key_size() const;
  /// Of a cipher set.
  algorithms::CipherSpec cipher() const;
  /// Of a hash set.
  algorithms::DigestAlgorithm digest() const;
  ALG_ID hash_alg_id() const;
};

using LPCRYPT_PARAMS = const CRYPT_PARAMS*;

std::span<const CRYPT_PARAMS> parameter_sets();

/// The set with that OID, or null.
LPCRYPT_PARAMS FindeOIDPointer(std::string_view oid);

/// The set of that kind with that OID or, without an OID, the default set of the kind. Null if there is none.
LPCRYPT_PARAMS connect_container_lpcrypt_params(ParameterKind kind, std::string_view oid = {});

/// The sets that go with the keys of an algorithm: those of 1989 and 1994 for a key of 2001, else those of 2012.
LPCRYPT_PARAMS get_def_cipher_params_by_algid(ALG_ID algorithm);
LPCRYPT_PARAMS get_def_hash_params_by_algid(ALG_ID algorithm);

}  // namespace krsdk::csp
