#include "provider/keys/blobs/root_certificates.h"

#include "provider/algorithms/asn1.h"
#include "provider/algorithms/foreign_signatures.h"
#include "provider/core/provider.h"
#include "provider/support/config.h"
#include "provider/support/identity.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

using algorithms::SubjectPublicKey;

constexpr std::string_view kValueNames[] = {
    "RestrictedExportRootCertificate",      "VerifyForSignRootCertificate_1",
    "VerifyForSignRootCertificate_2",       "VerifyForSignRootCertificate_1_CRL_1",
    "VerifyForSignRootCertificate_1_CRL_2", "VerifyForSignRootCertificate_2_CRL_1",
    "VerifyForSignRootCertificate_2_CRL_2",
};

bool is_rsa_key(const SubjectPublicKey& key) {
  return key.algorithm == id_rsaEncryption && algorithms::decode_rsa_public_key(key.key);
}

bool is_gost_key(const SubjectPublicKey& key) {
  const KeyAlgorithm* algorithm = find_key_algorithm(ASN1OBJID_2_AlgID(key.algorithm));
  const Expected<KeyParameters> parameters = AlgorithmIdentifier_2_b({key.algorithm, key.parameters});
  const auto point = algorithms::decode_der<ASN1_OCTET_STRING>(ASN1_ITEM_rptr(ASN1_OCTET_STRING), key.key);
  return algorithm != nullptr && algorithm->is_gost() && parameters.ok() &&
         parameters->curve->curve()->is_public_key(algorithms::bytes_of(point.get()));
}

}  // namespace

Expected<Bytes> GetDataFromConfig(ConfiguredRoot root) {
  const std::size_t index = static_cast<std::size_t>(root) - 1;
  if (index >= std::size(kValueNames)) {
    return NTE_BAD_DATA;
  }
  const std::string section =
      root == ConfiguredRoot::RestrictedExport ? fmt::format(R"(attestation\{}\)", support_user_id()) : "";
  return support_registry_get_hex(fmt::format(R"(\config\parameters\{}{})", section, kValueNames[index]));
}

Expected<std::optional<SubjectPublicKey>> GetRootKeyFromConfig(ConfiguredRoot root) {
  const bool is_for_export = root == ConfiguredRoot::RestrictedExport;
  const Expected<Bytes> certificate = GetDataFromConfig(root);
  if (is_for_export && certificate.status() == ERROR_FILE_NOT_FOUND) {
    return std::nullopt;
  }
  RETURN_IF_FAILED(certificate.status());
  if (root > ConfiguredRoot::VerifyForSign2) {
    return NTE_BAD_DATA;
  }
  std::optional<SubjectPublicKey> key = algorithms::subject_public_key_of(*certificate);
  if (!key || !(is_for_export ? is_rsa_key(*key) : is_gost_key(*key))) {
    return traced(NTE_FAIL, "GetRootKeyFromConfig: invalid RootCertificate in config!\n");
  }
  return key;
}

bool IsForeignSessionKeyExportRestricted(const CRYPT_CONTAINER& container, const CRYPT_KEY& key) {
  if (!container.provider.attestation_restriction || !key.permissions.has(KeyPermission::RestrictedExport)) {
    return false;
  }
  const auto root = GetRootKeyFromConfig(ConfiguredRoot::RestrictedExport);
  return root.failed() || root->has_value();
}

}  // namespace krsdk::csp
