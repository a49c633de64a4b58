#include "provider/containers/write/protection.h"

#include <algorithm>
#include <array>

#include "provider/containers/format/identifiers.h"
#include "provider/containers/key_families.h"

namespace krsdk::csp {
namespace {

struct SchemeFacts {
  ProtectionScheme scheme;
  std::string_view oid;
  std::size_t check_length;
};

constexpr std::array kSchemes{
    SchemeFacts{ProtectionScheme::None, {}, 0},
    SchemeFacts{ProtectionScheme::RussianPbkdf2, id_RaredeRur_container_auth_password_pbkdf2_russian, 16},
    SchemeFacts{ProtectionScheme::ForeignPbkdf2, id_RaredeRur_container_auth_password_pbkdf2_foreign, 16},
    SchemeFacts{ProtectionScheme::Kuznyechik, id_tc26_cipher_gost_3412_2015_K, 16},
    SchemeFacts{ProtectionScheme::Magma, id_tc26_cipher_gost_3412_2015_M, 8},
    SchemeFacts{ProtectionScheme::Gost28147, id_Gost28147_89_MAC, 4},
    SchemeFacts{ProtectionScheme::Aes, id_aes256_CCM, 4},
};

const SchemeFacts& facts_of(ProtectionScheme scheme) {
  return *std::ranges::find(kSchemes, scheme, &SchemeFacts::scheme);
}

Protection under_kuznyechik(ProtectionScheme scheme) {
  return {scheme, connect_container_lpcrypt_params(ParameterKind::Kuznyechik),
          connect_container_lpcrypt_params(ParameterKind::Hash256)};
}

ProtectionScheme legacy_scheme(LPCRYPT_PARAMS cipher) {
  switch (cipher != nullptr ? cipher->kind : ParameterKind::Any) {
    case ParameterKind::Kuznyechik:
      return ProtectionScheme::Kuznyechik;
    case ParameterKind::Magma:
      return ProtectionScheme::Magma;
    default:
      return ProtectionScheme::Gost28147;
  }
}

}  // namespace

std::string_view Protection::oid() const { return facts_of(scheme).oid; }

std::size_t Protection::check_length() const { return facts_of(scheme).check_length; }

Protection make_russian_pbkdf2_protection_params() { return under_kuznyechik(ProtectionScheme::RussianPbkdf2); }

Protection make_foreign_pbkdf2_protection_params() { return {ProtectionScheme::ForeignPbkdf2}; }

Protection make_pbkdf2_protection_params(ALG_ID algorithm) {
  return is_foreign_key(algorithm) ? make_foreign_pbkdf2_protection_params() : make_russian_pbkdf2_protection_params();
}

Protection make_gost_force_protection_params() { return under_kuznyechik(ProtectionScheme::Kuznyechik); }

Protection make_protection_params(ALG_ID algorithm, LPCRYPT_PARAMS key_params, LPCRYPT_PARAMS cipher_params,
                                  LPCRYPT_PARAMS hash_params) {
  if (algorithm == CALG_GOST_GENERIC_SECRET) {
    return make_russian_pbkdf2_protection_params();  // It has no cipher of its own.
  }
  const LPCRYPT_PARAMS cipher = is_symmetric_key(algorithm) ? key_params : cipher_params;
  return {is_foreign_key(algorithm) ? ProtectionScheme::Aes : legacy_scheme(cipher), cipher, hash_params};
}

}  // namespace krsdk::csp
