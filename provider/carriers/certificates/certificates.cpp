#include "provider/carriers/certificates/certificates.h"

#include <algorithm>
#include <array>

#include "provider/algorithms/certificate.h"
#include "provider/carriers/container/container.h"
#include "provider/carriers/split/virtual_containers.h"
#include "provider/containers/key_families.h"
#include "provider/containers/load/header.h"
#include "provider/containers/load/keys.h"
#include "provider/containers/load/public_keys.h"
#include "provider/containers/write/default_folder.h"
#include "provider/containers/write/fingerprints.h"
#include "provider/containers/write/rewrite.h"
#include "provider/containers/write/write_set.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

/// The key pairs whose public key a certificate can carry.
constexpr std::array kCertifiableKeys{
    CALG_ECDSA,
    CALG_ED25519,
    CALG_RSA_SIGN,
    CALG_GR3410EL,
    CALG_GR3410_12_512,
    CALG_GR3410_12_256,
    CALG_RSA_KEYX,
    CALG_ECDH,
    CALG_DH_EL_SF,
    CALG_DH_GR3410_12_512_SF,
    CALG_DH_GR3410_12_256_SF,
};

bool can_carry_certificate(ALG_ID algorithm) {
  return std::ranges::find(kCertifiableKeys, algorithm) != kCertifiableKeys.end();
}

/// The purposes of a certificate that make its container the default one: logging on with the card, and enrolling
/// on behalf of others.
constexpr std::array<std::string_view, 2> kDefaultContainerPurposes{"1.3.6.1.4.1.311.20.2.2", "1.3.6.1.4.1.311.20.2.1"};

bool has_stored_fingerprint(const CARRIER_KEY* key, ByteView public_key) {
  if (key == nullptr || key->fingerprint.empty()) {
    return false;
  }
  const Expected<Bytes> fingerprint = get_fp_from_pubkey(key->algorithm, public_key, key->fingerprint.size());
  return fingerprint.ok() && std::ranges::equal(*fingerprint, key->fingerprint);
}

/// The fingerprint ties the point to the key; this ties the curve and the family, which the point alone does not show.
/// RSA and Ed25519 keys have none to compare.
Status check_cert_parameters(const CARRIER_KEY& key, ByteView certificate) {
  if (is_rsa_key(key.algorithm) || key.algorithm == CALG_ED25519) {
    return {};
  }
  const Expected<CertifiedKey> certified = parse_certificate_for_public_key(certificate);
  if (certified.failed()) {
    return NTE_BAD_DATA;
  }
  const KeyAlgorithm* ours = find_key_algorithm(key.algorithm);
  const KeyAlgorithm* theirs = find_key_algorithm(ASN1OBJID_2_AlgID(certified->algorithm.algorithm));
  if (ours == nullptr || theirs == nullptr || ours->family != theirs->family) {
    return NTE_BAD_DATA;
  }
  const Expected<KeyParameters> parameters = AlgorithmIdentifier_2_b(certified->algorithm);
  return parameters.ok() && parameters->curve == key.params ? Status{} : NTE_BAD_DATA;
}

/// A functional carrier keeps its private key to itself, so only the public key can be compared.
Status check_certificate_belongs(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                 KeySpec key_spec, ByteView certificate) {
  if (carrier.is_functional()) {
    return check_cert_by_pubkey(*carrier.stored.keys.find(key_spec), certificate);
  }
  RETURN_IF_FAILED(traced(load_exportable_container(call, container, carrier), "Cannot load container"));
  if (!ins_kcar_check_fp(carrier, certificate, key_spec)) {
    return traced(NTE_BAD_DATA, "Container FP does not match the certificate");
  }
  return traced(check_cert_parameters(*carrier.stored.keys.find(key_spec), certificate),
                "Wrong certificate parameters");
}

}  // namespace

Expected<Bytes> kcar_get_certificate(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec key_spec) {
  if (!container.carrier) {
    return ERROR_INVALID_PARAMETER;
  }
  current_params& carrier = *container.carrier;
  const CarrierLock lock{carrier};
  RETURN_IF_FAILED(prepare_for_container_operation(call, container, carrier, Preparation::ReadHeader));
  const CARRIER_KEY* key = carrier.stored.keys.find(key_spec);
  if (key == nullptr) {
    return NTE_NO_KEY;
  }
  if (!can_carry_certificate(key->algorithm)) {
    return NTE_BAD_ALGID;
  }
  if (key->certificate.empty()) {
    return SCARD_E_NO_SUCH_CERTIFICATE;
  }
  return key->certificate;
}

Status kcar_set_certificate(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_KEY& key,
                            ByteView certificate) {
  if (!container.carrier) {
    return ERROR_INVALID_PARAMETER;
  }
  current_params& carrier = *container.carrier;
  const CarrierLock lock{carrier};
  RETURN_IF_FAILED(prepare_for_container_operation(call, container, carrier, kBeforeKeyUse));
  RETURN_IF_FAILED(refresh_container_info(call, container, carrier));
  const KeySpec key_spec = key.slot;
  const CARRIER_KEY* stored = carrier.stored.keys.find(key_spec);
  if (stored == nullptr) {
    return NTE_NO_KEY;
  }
  if (is_symmetric_key(carrier.stored.keys.primary.algorithm)) {
    return NTE_BAD_ALGID;
  }
  if (std::ranges::equal(stored->certificate, certificate)) {
    return {};
  }

  const RewriteScope rewrite{carrier};
  RETURN_IF_FAILED(check_certificate_belongs(call, container, carrier, key_spec, certificate));
  RETURN_IF_FAILED(MakeSameSetInfo(call, container, carrier, carrier.stored.header_version, Salt::Keep));
  CONTAINER_SET_INFO& plan = *carrier.plan;
  plan.keys.find(key_spec)->certificate = toBytes(certificate);
  plan.write_flags.set(WriteFlag::Header);
  plan.write_flags.set(WriteFlag::AskUser, plan.keys.need_consent());
  if (const Status written = SetContainer(call, container, carrier); written.failed()) {
    return traced(written, "Cannot write key container: 0x{:x}", written.code());
  }
  if (has_extensions_for_default(certificate)) {
    // The certificate is stored; that its container is not the default one as well fails nothing.
    if (const Status made_default = set_default_folder(call, container, carrier); made_default.failed()) {
      trace_error("Cannot set default container, error: 0x{:x}", made_default.code());
    }
  }
  if (carrier.reader_has(ReaderFeature::VirtualSplitKey) && is_split(carrier.stored.kind) &&
      carrier.stored.keys.has_keys) {
    return vnk_synchronize_parts(call, container, carrier);
  }
  return {};
}

bool kcar_check_pubkey_fp(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ByteView public_key, KeySpec key_spec) {
  if (!container.carrier) {
    return false;
  }
  current_params& carrier = *container.carrier;
  const CarrierLock lock{carrier};
  if (prepare_for_container_operation(call, container, carrier, Preparation::ReadHeader).failed()) {
    return false;
  }
  return has_stored_fingerprint(carrier.stored.keys.find(key_spec), public_key);
}

bool ins_kcar_check_fp(const current_params& carrier, ByteView certificate, KeySpec key_spec) {
  const Expected<CertifiedKey> certified = parse_certificate_for_public_key(certificate);
  return certified.ok() && has_stored_fingerprint(carrier.stored.keys.find(key_spec), certified->public_key);
}

Status check_cert_by_pubkey(const CARRIER_KEY& key, ByteView certificate) {
  const Expected<CertifiedKey> certified = parse_certificate_for_public_key(certificate);
  if (certified.failed()) {
    return NTE_FAIL;
  }
  return std::ranges::equal(certified->public_key, key.public_key) ? Status{} : NTE_BAD_DATA;
}

bool has_extensions_for_default(ByteView certificate) {
  if (certificate.empty()) {
    return false;
  }
  const auto purposes = algorithms::extended_key_usages_of(certificate);
  return purposes && std::ranges::any_of(kDefaultContainerPurposes, [&](std::string_view purpose) {
           return std::ranges::find(*purposes, purpose) != purposes->end();
         });
}

}  // namespace krsdk::csp
