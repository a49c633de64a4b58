#include "provider/keys/blobs/private_key_blob.h"

#include "platform/base/byte_order.h"
#include "provider/containers/key_families.h"
#include "provider/keys/blobs/blob_header.h"
#include "provider/keys/blobs/key_transfer.h"
#include "provider/keys/blobs/key_wrapping.h"
#include "provider/keys/pairs/user_keys.h"
#include "provider/keys/session/key_load.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

using algorithms::kGost28147MacSize;

/// What the algorithm OID of a transfer stands for.
struct TransferAlgorithm {
  std::string_view oid;
  ALG_ID algorithm;
  KeySpec spec;
};

constexpr TransferAlgorithm kTransferAlgorithms[] = {
    {id_GostR3410_2001DH, CALG_DH_EL_SF, KeySpec::Exchange},
    {id_tc26_agreement_gost_3410_2012_256, CALG_DH_GR3410_12_256_SF, KeySpec::Exchange},
    {id_tc26_agreement_gost_3410_2012_512, CALG_DH_GR3410_12_512_SF, KeySpec::Exchange},
    {id_GostR3410_2001, CALG_GR3410EL, KeySpec::Signature},
    {id_tc26_gost3410_2012_256, CALG_GR3410_12_256, KeySpec::Signature},
    {id_tc26_gost3410_2012_512, CALG_GR3410_12_512, KeySpec::Signature},
};

const TransferAlgorithm* find_transfer_algorithm(std::string_view oid) {
  const auto* found = std::ranges::find(kTransferAlgorithms, oid, &TransferAlgorithm::oid);
  return found != std::end(kTransferAlgorithms) ? found : nullptr;
}

KekDiversification diversification_for(const CRYPT_KEY& kek, KeySpec spec, std::string_view algorithm_oid) {
  if (spec == KeySpec::None && kek.alg_id == CALG_SIMPLE_EXPORT) {
    return KekDiversification::None;
  }
  const TransferAlgorithm* row = find_transfer_algorithm(algorithm_oid);
  const bool is_long_term_2012_key = spec != KeySpec::None && row != nullptr && !is_gost_2001_key(row->algorithm);
  return kek.alg_id == CALG_RUR12_EXPORT || is_long_term_2012_key ? KekDiversification::Kdf2012
                                                                  : KekDiversification::Rfc4357;
}

Bytes content_mac(const BlobWrappingKey& key, ByteView encoded_content) {
  return algorithms::gost28147_mac(*key.cipher.spec().sbox, key.cipher.key(), encoded_content, key.ukm);
}

Status charge_import(CRYPT_SESSION_KEY& kek, KekDiversification diversification, const GostKeyTransfer& transfer) {
  if (diversification == KekDiversification::Kdf2012) {
    return {};
  }
  const std::size_t undiversified_load = transfer.encoded_content.size() + 2 * transfer.content.encrypted_key.size();
  const bool allowed =
      charge_key_load(kek.state,
                      diversification == KekDiversification::None ? undiversified_load : algorithms::kGostKeySize)
          .ok();
  return allowed ? ERROR_SUCCESS : NTE_BAD_KEY;
}

Expected<CRYPT_KEY_MATERIAL> unwrap(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const GostKeyTransfer& transfer,
                                    KeySpec spec, const algorithms::Curve& curve, CRYPT_SESSION_KEY& kek) {
  const GostKeyTransferContent& content = transfer.content;
  if (content.ukm.size() != algorithms::kUkmSize || content.encrypted_key.size() != curve.size() ||
      content.key_mac.size() != kGost28147MacSize) {
    return NTE_BAD_DATA;
  }
  // The transfer's UKM becomes the import key's IV, as it is on the side that exported it.
  std::copy_n(content.ukm.begin(), std::min(content.ukm.size(), kek.state.iv.size()), kek.state.iv.begin());
  const KekDiversification diversification = diversification_for(kek, spec, content.algorithm.algorithm);
  RETURN_IF_FAILED(charge_import(kek, diversification, transfer));
  ASSIGN_OR_RETURN(const BlobWrappingKey wrapping,
                   prepare_wrapping_key(call, container, kek, WrapDirection::Import, content.ukm, diversification));
  if (!constantTimeEqual(content_mac(wrapping, transfer.encoded_content), transfer.mac)) {
    return NTE_BAD_DATA;
  }
  keep_wrapping_key(kek, wrapping);
  if (content.encrypted_mask) {
    return ImportUserKeyMaterial(wrapping, content.encrypted_key, *content.encrypted_mask, content.key_mac,
                                 curve.order());
  }
  return ImportKeyMaterial(call, container.generator(), wrapping, concat(content.encrypted_key, content.key_mac));
}

/// A context without a container believes the transfer, which the MAC covers, and not the header.
Expected<ALG_ID> imported_algorithm(const CRYPT_CONTAINER& container, ALG_ID stated, KeySpec spec,
                                    std::string_view oid) {
  const bool is_ephemeral = find_key_algorithm(stated)->spec == KeySpec::None;
  if (is_ephemeral != (spec == KeySpec::None)) {
    return NTE_BAD_DATA;
  }
  if (is_ephemeral || !container.is_provider_wide()) {
    return stated;
  }
  const TransferAlgorithm* row = find_transfer_algorithm(oid);
  if (spec == KeySpec::Exchange && (row == nullptr || row->spec != spec)) {
    return traced(NTE_PERM, "unknown exchange key oid");
  }
  if (row == nullptr) {
    return traced(NTE_PERM, "unknown signature key oid");
  }
  return row->algorithm;
}

/// Whether the key may leave again is the caller's word alone, for a signature key too: a key that was exportable where
/// it came from need not be so here.
std::uint32_t imported_attributes(PrivateKeyAttributes transferred, std::uint32_t flags) {
  const std::uint32_t chosen = flags & (CRYPT_EXPORTABLE | CRYPT_USER_PROTECTED | CRYPT_USER_PROTECTED_STRONG);
  return (transferred.flags & ~CRYPT_EXPORTABLE) | chosen;
}

/// The content with zeros in place of the wrapped key, which already has the size of the real one.
Expected<GostKeyTransferContent> blank_content(const CRYPT_KEY_PAIR& pair, PrivateKeyAttributes attributes,
                                               const CRYPT_SESSION_KEY& kek) {
  KeyParameters parameters = pair.parameters;
  parameters.digest = get_def_hash_params_by_algid(pair.alg_id);
  parameters.digest_present = true;
  ASSIGN_OR_RETURN(AlgorithmIdentifier algorithm, b_2_AlgorithmIdentifier(pair.alg_id, parameters));
  return GostKeyTransferContent{.ukm = export_ukm(kek),
                                .encrypted_key = Bytes(pair.private_key.size()),
                                .key_mac = Bytes(kGost28147MacSize),
                                .attributes = set_private_key_attribute(attributes),
                                .algorithm = std::move(algorithm)};
}

Expected<Bytes> export_key_context(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_KEY_PAIR& pair,
                                   KeySpec spec, GostKeyTransferContent content, CRYPT_SESSION_KEY& kek) {
  const KekDiversification diversification = diversification_for(kek, spec, content.algorithm.algorithm);
  ASSIGN_OR_RETURN(const BlobWrappingKey wrapping,
                   prepare_wrapping_key(call, container, kek, WrapDirection::Export, content.ukm, diversification));
  ASSIGN_OR_RETURN(const Bytes wrapped, ExportKeyMaterial(wrapping, pair.private_key));
  content.encrypted_key = toBytes(ByteView{wrapped}.first(pair.private_key.size()));
  content.key_mac = toBytes(ByteView{wrapped}.last(kGost28147MacSize));

  const Bytes encoded = encode_key_transfer_content(content);
  if (diversification == KekDiversification::None && charge_key_load(kek.state, encoded.size()).failed()) {
    return NTE_BAD_KEY;
  }
  keep_wrapping_key(kek, wrapping);
  return encode_key_transfer(content, content_mac(wrapping, encoded));
}

}  // namespace

Expected<KeyPairPtr> ImportPrivateKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ByteView blob,
                                      CRYPT_SESSION_KEY& kek, std::uint32_t flags) {
  const auto transfer = decode_key_transfer(blob.subspan(kGostBlobHeaderSize));
  const auto attributes = transfer ? get_private_key_attribute(transfer->content.attributes) : std::nullopt;
  if (!attributes) {
    return NTE_BAD_DATA;
  }
  const AlgorithmIdentifier& identifier = transfer->content.algorithm;
  Expected<KeyParameters> parameters = AlgorithmIdentifier_2_b(identifier);
  if (parameters.failed() || parameters->curve == nullptr || parameters->curve->curve() == nullptr) {
    return NTE_BAD_KEY_STATE;
  }

  ASSIGN_OR_RETURN(CRYPT_KEY_MATERIAL material,
                   unwrap(call, container, *transfer, attributes->spec, *parameters->curve->curve(), kek));
  ASSIGN_OR_RETURN(const ALG_ID algorithm, imported_algorithm(container, BlobReader{blob}.header().algorithm,
                                                              attributes->spec, identifier.algorithm));
  // A transfer always names the digest set. The key's public half must read as it did before it travelled.
  parameters->digest_present = default_key_parameters(algorithm, parameters->curve).digest_present;
  return CreateCommonKeyFromImportedEllipticPrivateKeyMaterial(call, container, std::move(material), algorithm,
                                                               imported_attributes(*attributes, flags), *parameters);
}

Status ExportPrivateKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_KEY_PAIR& pair,
                        PrivateKeyAttributes attributes, CRYPT_SESSION_KEY& kek, OutputBuffer output) {
  if (pair.private_key.empty()) {
    return NTE_FAIL;
  }
  ASSIGN_OR_RETURN(GostKeyTransferContent content, blank_content(pair, attributes, kek));
  RETURN_IF_FAILED(output.reserve(kGostBlobHeaderSize + encode_key_transfer(content, Bytes(kGost28147MacSize)).size()));
  if (output.is_size_query()) {
    return {};
  }
  ASSIGN_OR_RETURN(const Bytes transfer,
                   export_key_context(call, container, pair, attributes.spec, std::move(content), kek));
  RETURN_IF_FAILED(ResetSessionKey(call, container, kek, NextIv::Random));
  const auto key_size = static_cast<std::uint32_t>(pair.private_key.size());
  return output.write(
      concat(start_blob({.type = PRIVATEKEYBLOB, .algorithm = pair.alg_id}, {kKeyPairMagic, key_size}), transfer));
}

}  // namespace krsdk::csp
