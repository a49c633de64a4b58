#include "provider/keys/blobs/root_certificates.h"

#include "platform/base/byte_order.h"
#include "provider/algorithms/foreign_signatures.h"
#include "provider/algorithms/signature.h"
#include "provider/containers/key_families.h"
#include "provider/core/provider.h"
#include "provider/keys/pairs/public_key_info.h"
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

bool is_rsa_root(const SubjectPublicKey& key) {
  return key.algorithm == id_rsaEncryption && algorithms::decode_rsa_public_key(key.key);
}

/// A root has no issuer but itself.
bool is_gost_root(const SubjectPublicKey& key, ByteView certificate) {
  const Expected<KeyPairPtr> pair = import_public_key_info({{key.algorithm, key.parameters}, key.key});
  const auto issued = algorithms::signed_content_of(certificate);
  if (pair.failed() || !issued || !is_gost_key_pair((*pair)->alg_id)) {
    return false;
  }
  const CRYPT_KEY_PAIR& root = **pair;
  const SecretBytes digest = algorithms::digest(root.parameters.digest->digest(), {issued->content});
  // A certificate holds s and then r, each big-endian (RFC 9215, section 2).
  return algorithms::gost_verify(root.curve(), root.public_key, digest.view(), reversed(issued->signature));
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
  if (!key || !(is_for_export ? is_rsa_root(*key) : is_gost_root(*key, *certificate))) {
    return traced(NTE_FAIL, "GetRootKeyFromConfig: invalid RootCertificate in config!\n");
  }
  return key;
}

bool IsForeignSessionKeyExportRestricted(CRYPT_CONTAINER& container, const CRYPT_KEY& key) {
  if (!container.provider.attestation_restriction || !key.permissions.has(KeyPermission::RestrictedExport)) {
    return false;
  }
  std::call_once(container.attestation_root_sought, [&] {
    const auto root = GetRootKeyFromConfig(ConfiguredRoot::RestrictedExport);
    container.has_attestation_root = root.failed() || root->has_value();  // A root that cannot be read restricts too.
  });
  return container.has_attestation_root;
}

}  // namespace krsdk::csp
