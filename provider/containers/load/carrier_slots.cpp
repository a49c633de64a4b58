#include "provider/containers/load/carrier_slots.h"

#include <array>

#include "provider/algorithms/certificate.h"
#include "provider/carriers/reader/files.h"
#include "provider/carriers/reader/functional.h"
#include "provider/containers/format/extensions_file.h"
#include "provider/containers/format/replaced_file.h"
#include "provider/containers/format/small_files.h"
#include "provider/containers/load/key_slots.h"
#include "provider/containers/load/public_keys.h"

namespace krsdk::csp {
namespace {

struct CurveNames {
  CarrierCurve curve;
  std::string_view oid;
  std::string_view exchange_oid = oid;
};

constexpr std::array kCurves{
    CurveNames{CarrierCurve::Gost256C, id_GostR3410_2001_RaredeRur_B_ParamSet},
    CurveNames{CarrierCurve::Gost256B, id_GostR3410_2001_RaredeRur_A_ParamSet,
               id_GostR3410_2001_RaredeRur_XchA_ParamSet},
    CurveNames{CarrierCurve::Gost256D, id_GostR3410_2001_RaredeRur_C_ParamSet,
               id_GostR3410_2001_RaredeRur_XchB_ParamSet},
    CurveNames{CarrierCurve::Gost256A, id_tc26_gost_3410_2012_256_paramSetA},
    CurveNames{CarrierCurve::Gost512A, id_tc26_gost_3410_2012_512_paramSetA},
    CurveNames{CarrierCurve::Gost512B, id_tc26_gost_3410_2012_512_paramSetB},
    CurveNames{CarrierCurve::Gost512C, id_tc26_gost_3410_2012_512_paramSetC},
    CurveNames{CarrierCurve::Prime192v1, id_prime192v1},
    CurveNames{CarrierCurve::Secp224r1, id_secp224r1},
    CurveNames{CarrierCurve::Prime256v1, id_prime256v1},
    CurveNames{CarrierCurve::Secp384r1, id_secp384r1},
};

constexpr std::uint32_t kPermissionBits = 0xFFFF;

/// Asks the carrier about the key of one spec.
class KeyInquiry {
 public:
  KeyInquiry(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, KeySpec key_spec)
      : call_{call}, container_{container}, carrier_{carrier} {
    slot_.key_spec = key_spec;
  }

  /// `NTE_NO_KEY` if there is no such key.
  Expected<CARRIER_KEY> make_csp_interface_key_params() {
    const auto certificate = read_replaced_file(call_, container_, carrier_, certificate_file(slot_.key_spec));
    if (certificate.status() == ERROR_FILE_NOT_FOUND) {
      RETURN_IF_FAILED(ask_for_public_key());
    } else {
      RETURN_IF_FAILED(certificate);
      RETURN_IF_FAILED(read_certificate(certificate->view()));
    }
    ask_for_attributes();
    RETURN_IF_FAILED(note_modulus_length(slot_));
    if (is_gost_2001_key(slot_.algorithm)) {
      const Status switched = car_set_2001(call_, container_, carrier_);
      RETURN_IF_FAILED(switched == ERROR_NOT_SUPPORTED ? NTE_BAD_KEYSET : switched);
    }
    if (slot_.public_key.size() < kFingerprintSize) {
      return NTE_BAD_KEYSET;
    }
    slot_.fingerprint = toBytes(ByteView{slot_.public_key}.first(kFingerprintSize));
    return slot_;
  }

 private:
  template <typename Answer>
  Answer ask(Answer (&question)(CSP_CALL_CTX&, CRYPT_CONTAINER&, current_params&, std::uint32_t)) const {
    return question(call_, container_, carrier_, static_cast<std::uint32_t>(slot_.key_spec));
  }

  void ask_for_attributes() {
    const bool agrees = slot_.key_spec == KeySpec::Exchange || ask(car_get_able_dh).value_or(0) != 0;
    slot_.attributes = Flags<KeyAttribute>{ask(car_get_key_permissions).value_or(0) & kPermissionBits};
    if (agrees) {
      slot_.attributes.set(KeyAttribute::AgreementAllowed);
    }
  }

  Status read_certificate(ByteView certificate) {
    auto certified = parse_certificate_for_public_key(certificate);
    if (certified.failed()) {
      // A certificate that reads but holds no key that a container can hold leaves the slot without a key.
      return algorithms::subject_public_key_of(certificate) ? NTE_BAD_KEYSET : certified.status();
    }
    CertifiedKey& key = *certified;
    const std::string_view family = AlgID_2_SIGN_ASN1OBJID(ASN1OBJID_2_AlgID(key.algorithm.algorithm));
    slot_.algorithm = SIGN_ASN1OBJID_AND_SPEC_2_AlgID(family, slot_.key_spec);
    slot_.certificate = toBytes(certificate);
    slot_.public_key = std::move(key.public_key);
    if (is_rsa_key(slot_.algorithm)) {
      return {};
    }
    const auto parameters = AlgorithmIdentifier_2_b(key.algorithm);
    if (slot_.algorithm == 0 || parameters.failed()) {
      return NTE_BAD_KEYSET;
    }
    slot_.params = parameters->curve;
    if (ByteView encoded = key.algorithm.parameters; const auto gost = take_public_key_parameters(encoded)) {
      slot_.cipher_oid = gost->cipher;
    }
    return {};
  }

  Status ask_for_public_key() {
    ASSIGN_OR_RETURN(slot_.algorithm, ask(car_get_key_algid));
    if (is_rsa_key(slot_.algorithm)) {
      ASSIGN_OR_RETURN(const CarrierRsaPublicKey key, ask(car_get_rsa_public_key));
      ASSIGN_OR_RETURN(slot_.public_key, rsa_pubkey_to_asn1_blob(key));
      return {};
    }
    ASSIGN_OR_RETURN(const CarrierKeyParams parameters, ask(car_get_public_key_param));
    slot_.params = ask_for_parameter_set(parameters.curve);
    if (is_symmetric_key(slot_.algorithm) || slot_.params == nullptr || slot_.params->curve() == nullptr) {
      return NTE_BAD_KEYSET;
    }
    ASSIGN_OR_RETURN(const CarrierPoint point, ask(car_get_public_key));
    slot_.public_key = point_from_carrier(point, slot_.params->key_size());
    return {};
  }

  /// The curves of 2001 go by several names, of which the carrier may remember the one that was used.
  LPCRYPT_PARAMS ask_for_parameter_set(CarrierCurve curve) const {
    if (curve == CarrierCurve::Gost256B || curve == CarrierCurve::Gost256C || curve == CarrierCurve::Gost256D) {
      if (const auto oid = ask(car_get_public_key_oid); oid.ok()) {
        return FindeOIDPointer(*oid);
      }
    }
    return IDg_2_LPCRYPT_PARAMS(curve, slot_.key_spec);
  }

  CSP_CALL_CTX& call_;
  CRYPT_CONTAINER& container_;
  current_params& carrier_;
  CARRIER_KEY slot_;
};

}  // namespace

Expected<FKCKCRead> read_key_info_from_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                               current_params& carrier) {
  FKCKCRead info;
  info.header_version = kSignedHeaderVersion;
  ASSIGN_OR_RETURN(info.level, car_get_container_level(call, container, carrier));

  for (const KeySpec key_spec : {KeySpec::Exchange, KeySpec::Signature}) {
    auto key = KeyInquiry{call, container, carrier, key_spec}.make_csp_interface_key_params();
    if (key.status() == NTE_NO_KEY) {
      continue;
    }
    RETURN_IF_FAILED(key);
    (info.keys.has_keys ? info.keys.secondary.emplace() : info.keys.primary) = *std::move(key);
    info.keys.has_keys = true;
    use_default_parameter_sets(info);
  }

  if (auto extensions = read_extensions(call, container, carrier); extensions.status() != ERROR_FILE_NOT_FOUND) {
    ASSIGN_OR_RETURN(info.extensions, std::move(extensions));
  }
  return info;
}

LPCRYPT_PARAMS IDg_2_LPCRYPT_PARAMS(CarrierCurve curve, KeySpec key_spec) {
  const auto names = std::ranges::find(kCurves, curve, &CurveNames::curve);
  if (names == kCurves.end()) {
    return nullptr;
  }
  return FindeOIDPointer(key_spec == KeySpec::Exchange ? names->exchange_oid : names->oid);
}

}  // namespace krsdk::csp
