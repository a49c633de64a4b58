#include "provider/core/parameter_sets.h"

#include <array>

#include <krsdk/csp/parameters.h>

#include "provider/core/key_algorithms.h"

namespace krsdk::csp {
namespace {

using algorithms::CipherAlgorithm;
using algorithms::DigestAlgorithm;
using Kind = ParameterKind;

constexpr bool kDefault = true;
constexpr bool kMeshing = true;
constexpr std::size_t kEd25519KeySize = 32;

constexpr auto kParameterSets = std::to_array<CRYPT_PARAMS>({
    {Kind::Hash94, id_GostR3411_94_TestParamSet},
    {Kind::Hash94, id_GostR3411_94_RaredeRurParamSet, kDefault},
    {Kind::Hash256, id_tc26_gost3411_2012_256, kDefault},
    {Kind::Hash512, id_tc26_gost3411_2012_512, kDefault},

    {Kind::Cipher89, id_Gost28147_89_TestParamSet, !kDefault, CRYPT_MODE_OFB, !kMeshing, CALG_SIMPLE_EXPORT},
    {Kind::Cipher89, id_Gost28147_89_RaredeRur_A_ParamSet, kDefault, CRYPT_MODE_CFB, kMeshing, CALG_RUR_EXPORT},
    {Kind::Cipher89, "1.2.643.2.2.31.2", !kDefault, CRYPT_MODE_CFB, kMeshing, CALG_RUR_EXPORT},
    {Kind::Cipher89, "1.2.643.2.2.31.3", !kDefault, CRYPT_MODE_CFB, kMeshing, CALG_RUR_EXPORT},
    {Kind::Cipher89, "1.2.643.2.2.31.4", !kDefault, CRYPT_MODE_CFB, kMeshing, CALG_RUR_EXPORT},
    {Kind::Cipher2012, id_tc26_gost_28147_paramSetISO, kDefault, CRYPT_MODE_CFB, kMeshing, CALG_RUR_EXPORT},
    {Kind::Magma, id_tc26_cipher_gost_3412_2015_M, kDefault, CRYPT_MODE_CFB},
    {Kind::Kuznyechik, id_tc26_cipher_gost_3412_2015_K, kDefault, CRYPT_MODE_CFB},

    {Kind::Curve2001, id_GostR3410_2001_TestParamSet},
    {Kind::Curve2001, id_GostR3410_2001_RaredeRur_A_ParamSet, kDefault},
    {Kind::Curve2001, id_GostR3410_2001_RaredeRur_B_ParamSet},
    {Kind::Curve2001, id_GostR3410_2001_RaredeRur_C_ParamSet},
    {Kind::Curve2001, id_GostR3410_2001_RaredeRur_XchA_ParamSet},
    {Kind::Curve2001, id_GostR3410_2001_RaredeRur_XchB_ParamSet},
    {Kind::Curve256, id_tc26_gost_3410_2012_256_paramSetA, kDefault},
    {Kind::Curve256, id_tc26_gost_3410_2012_256_paramSetB},
    {Kind::Curve256, id_tc26_gost_3410_2012_256_paramSetC},
    {Kind::Curve256, id_tc26_gost_3410_2012_256_paramSetD},
    {Kind::Curve512, id_tc26_gost_3410_2012_512_paramSetTest},
    {Kind::Curve512, id_tc26_gost_3410_2012_512_paramSetA, kDefault},
    {Kind::Curve512, id_tc26_gost_3410_2012_512_paramSetB},
    {Kind::Curve512, id_tc26_gost_3410_2012_512_paramSetC},
    {Kind::EcdsaCurve, id_prime192v1},
    {Kind::EcdsaCurve, id_secp224r1},
    {Kind::EcdsaCurve, id_prime256v1, kDefault},
    {Kind::EcdsaCurve, id_secp384r1},
    {Kind::EddsaCurve, id_Curve25519, kDefault},
});

KeyFamily family_of(ALG_ID algorithm) {
  const KeyAlgorithm* row = find_key_algorithm(algorithm);
  return row != nullptr ? row->family : KeyFamily::Symmetric;
}

}  // namespace

bool CRYPT_PARAMS::is_hash() const { return kind == Kind::Hash94 || kind == Kind::Hash256 || kind == Kind::Hash512; }

bool CRYPT_PARAMS::is_cipher() const { return is_gost28147() || kind == Kind::Magma || kind == Kind::Kuznyechik; }

const algorithms::Curve* CRYPT_PARAMS::curve() const { return algorithms::Curve::find(oid); }

std::size_t CRYPT_PARAMS::key_size() const {
  if (kind == Kind::EddsaCurve) {
    return kEd25519KeySize;
  }
  return is_curve() ? curve()->size() : 0;
}

algorithms::CipherSpec CRYPT_PARAMS::cipher() const {
  if (is_gost28147()) {
    return {CipherAlgorithm::Gost28147, algorithms::find_sbox(oid)};
  }
  return {kind == Kind::Magma ? CipherAlgorithm::Magma : CipherAlgorithm::Kuznyechik};
}

DigestAlgorithm CRYPT_PARAMS::digest() const {
  if (kind == Kind::Hash94) {
    return oid == id_GostR3411_94_TestParamSet ? DigestAlgorithm::Gost94TestSet : DigestAlgorithm::Gost94;
  }
  return kind == Kind::Hash512 ? DigestAlgorithm::Streebog512 : DigestAlgorithm::Streebog256;
}

ALG_ID CRYPT_PARAMS::hash_alg_id() const {
  if (kind == Kind::Hash94) {
    return CALG_GR3411;
  }
  return kind == Kind::Hash512 ? CALG_GR3411_2012_512 : CALG_GR3411_2012_256;
}

std::span<const CRYPT_PARAMS> parameter_sets() { return kParameterSets; }

LPCRYPT_PARAMS FindeOIDPointer(std::string_view oid) {
  return oid.empty() ? nullptr : connect_container_lpcrypt_params(Kind::Any, oid);
}

LPCRYPT_PARAMS connect_container_lpcrypt_params(ParameterKind kind, std::string_view oid) {
  for (const CRYPT_PARAMS& set : kParameterSets) {
    if ((kind == Kind::Any || kind == set.kind) && (oid.empty() ? set.is_default : oid == set.oid)) {
      return &set;
    }
  }
  return nullptr;
}

LPCRYPT_PARAMS get_def_cipher_params_by_algid(ALG_ID algorithm) {
  if (algorithm == CALG_GR3412_2015_M || algorithm == CALG_GR3412_2015_K) {
    return connect_container_lpcrypt_params(algorithm == CALG_GR3412_2015_M ? Kind::Magma : Kind::Kuznyechik);
  }
  const bool of_2001 = family_of(algorithm) == KeyFamily::Gost2001;
  return connect_container_lpcrypt_params(of_2001 ? Kind::Cipher89 : Kind::Cipher2012);
}

LPCRYPT_PARAMS get_def_hash_params_by_algid(ALG_ID algorithm) {
  switch (family_of(algorithm)) {
    case KeyFamily::Gost2001:
      return connect_container_lpcrypt_params(Kind::Hash94);
    case KeyFamily::Gost256:
    case KeyFamily::Symmetric:
      return connect_container_lpcrypt_params(Kind::Hash256);
    default:
      return connect_container_lpcrypt_params(Kind::Hash512);
  }
}

}  // namespace krsdk::csp
