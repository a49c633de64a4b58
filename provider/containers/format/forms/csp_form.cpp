#include "provider/algorithms/foreign_ciphers.h"
#include "provider/algorithms/key_wrap.h"
#include "provider/containers/format/forms/forms.h"
#include "provider/containers/write/key_encryption.h"

namespace krsdk::csp {
namespace {

Expected<SecretBytes> create_exported_key_data(const WrappingKey& key, ByteView data) {
  switch (key.algorithm) {
    case CALG_KEXP_2015_K:
      return SecretBytes{algorithms::kexp15({algorithms::CipherAlgorithm::Kuznyechik}, key.key.view(), key.iv, data)};
    case CALG_AES_256:
      return SecretBytes{algorithms::aes_gcm_seal(key.key.view(), key.iv, {}, data)};
    default:
      return NTE_BAD_TYPE;
  }
}

/// Puts one layer of wrapping around `data`, and gives the protection that goes with it.
Expected<Protection> encrypt_key_data(const KeyFileJob& job, const KeyWrapping& wrapping, ByteView mask,
                                      SecretBytes& data) {
  ASSIGN_OR_RETURN(const WrappingKeys layer, make_new_encryption_key(job.call, job.generator, wrapping, mask));
  if (layer.keys.empty()) {
    return NTE_NO_KEY;
  }
  for (const WrappingKey& key : layer.keys) {
    ASSIGN_OR_RETURN(data, create_exported_key_data(key, data.view()));
  }
  return layer.protection;
}

/// The masked keys one after the other, or a zero byte if there are none.
Expected<SecretBytes> masked_keys(const KeyFileJob& job, ByteView mask) {
  SecretBytes data{std::size_t{job.plan.keys.has_keys ? 0U : 1U}};
  for (const CARRIER_KEY* key : job.plan.keys.present()) {
    ASSIGN_OR_RETURN(const SecretBytes value, value_under_mask(job, *key, MaskKind::ADD2, mask));
    data.append(value.view());
  }
  return data;
}

std::optional<Bytes> mask_parameters(const KeyFileJob& job) {
  auto parameters = job.auth_container != nullptr ? der_encode(job.plan.auth_container_params) : std::nullopt;
  if (job.plan.encryption_carrier) {
    return der_encode(CspPrivateMasksProtectedParams{job.plan.encryption_carrier_params, std::move(parameters)});
  }
  return parameters;
}

CspPrivateKeysLengthParams key_lengths(const KeySlots& slots) {
  const auto bits = [](const CARRIER_KEY& key) { return static_cast<std::uint32_t>(8 * key.private_key.size()); };
  if (!slots.has_keys) {
    return {};
  }
  return {bits(slots.primary), slots.secondary ? bits(*slots.secondary) : 0};
}

Status add_mac(CspPrivateKeys& file, const Protection& protection, ByteView mask, ByteView data) {
  ASSIGN_OR_RETURN(KeyFileMac mac,
                   make_new_universal_cmac(protection.oid(), mask, data, file.parameters.value_or(Bytes{})));
  file.mac_algorithm = std::move(mac.algorithm);
  file.mac = std::move(mac.value);
  return {};
}

}  // namespace

Expected<KeyFileImages> format_csp_keys(const KeyFileJob& job) {
  const CONTAINER_SET_INFO& plan = job.plan;
  const CspPrivateKeysLengthParams lengths = key_lengths(plan.keys);
  const std::size_t mask_size =
      std::max<std::size_t>({kMinCspMaskSize, lengths.primary_key_bits / 8, lengths.secondary_key_bits / 8});

  const AlgorithmIdentifier format{std::string{id_RaredeRur_private_keys_v4}};
  CspPrivateMasks masks{.algorithm = format, .parameters = mask_parameters(job)};
  ASSIGN_OR_RETURN(masks.value, random_secret(job.call, job.generator, mask_size));
  const ByteView mask = masks.value.view();

  CspPrivateKeys keys{.algorithm = format};
  ASSIGN_OR_RETURN(keys.value, masked_keys(job, mask));
  if (plan.encryption_carrier) {
    const KeyWrapping inner{plan.protection, nullptr, plan.encryption_carrier.get(), plan.encryption_carrier_params};
    RETURN_IF_FAILED(encrypt_key_data(job, inner, mask.subspan(kEncryptionCarrierMaskOffset), keys.value));
  }
  const KeyWrapping outer{plan.protection, job.password, job.auth_container, plan.auth_container_params};
  ASSIGN_OR_RETURN(const Protection protection, encrypt_key_data(job, outer, mask, keys.value));

  RETURN_IF_FAILED(add_mac(masks, protection, mask, mask.subspan(kMaskKeySize)));
  if (plan.keys.present().size() != 1) {
    keys.parameters = der_encode(lengths);
    RETURN_IF_FAILED(add_mac(keys, protection, mask, keys.value.view()));
  }
  return encode_key_files(keys, masks);
}

}  // namespace krsdk::csp
