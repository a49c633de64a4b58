#include "provider/containers/format/key_files.h"

#include "provider/algorithms/mac.h"
#include "provider/carriers/container/current_params.h"
#include "provider/carriers/reader/files.h"
#include "provider/containers/format/forms/forms.h"

namespace krsdk::csp {
namespace {

bool takes_csp_form(const current_params& carrier, const CONTAINER_SET_INFO& plan) {
  return supports_csp_key_files(carrier) && plan.header_version == kSignedHeaderVersion &&
         (plan.kind == ContainerKind::Password || plan.kind == ContainerKind::EncryptionContainer);
}

bool takes_foreign_form(const ContainerContent& content) {
  return is_foreign_key(content.keys.primary.algorithm) && !content.forced_gost;
}

Expected<StoredKeys> decode_keys(const ContainerContent& header, ByteView image) {
  if (header.header_version == kSignedHeaderVersion) {
    if (auto keys = der_decode<CspPrivateKeys>(image)) {
      if (keys->algorithm.algorithm != id_RaredeRur_private_keys_v4) {
        return SCARD_W_UNSUPPORTED_CARD;
      }
      return *std::move(keys);
    }
  }
  if (takes_foreign_form(header)) {
    auto token = der_decode<AuthenticatedData>(image);
    if (!token || token->encap_content_info.content_type != pkcs15_ct_PKCS15Token ||
        !token->encap_content_info.content) {
      return SCARD_W_UNSUPPORTED_CARD;
    }
    return *std::move(token);
  }
  auto keys = der_decode<GostPrivateKeys>(image);
  if (!keys || (keys->mac && keys->mac->size() != kShortMacSize)) {
    return SCARD_W_UNSUPPORTED_CARD;
  }
  if (header.keys.secondary && !keys->secondary_key) {
    return SCARD_E_UNEXPECTED;
  }
  return *std::move(keys);
}

template <typename Masks, typename Acceptable>
Expected<KeyFile<Masks>> read_masks(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                    KeyFileCopy copy, Acceptable acceptable) {
  ASSIGN_OR_RETURN(const SecretBytes image, car_read_linear_file(call, container, carrier, masks_file(copy)));
  auto masks = der_decode<Masks>(image.view());
  if (!masks || !acceptable(*masks)) {
    return SCARD_W_UNSUPPORTED_CARD;
  }
  return KeyFile<Masks>{*std::move(masks), image.size()};
}

}  // namespace

MaskKind classic_mask_kind(ALG_ID algorithm) {
  if (algorithm == CALG_G28147 || algorithm == CALG_GR3412_2015_M) {
    return MaskKind::ADD32;
  }
  return is_gost_key_pair(algorithm) || is_ecdsa_key(algorithm) ? MaskKind::MULGFQ : MaskKind::ADD2;
}

Expected<SecretBytes> value_under_mask(const KeyFileJob& job, const CARRIER_KEY& key, MaskKind kind, ByteView mask) {
  const algorithms::Curve* curve = key.params != nullptr ? key.params->curve() : nullptr;
  ASSIGN_OR_RETURN(CRYPT_KEY_MATERIAL material,
                   DuplicateKeyMaterialAndRemask(job.call, job.generator, key.private_key, kind,
                                                 curve ? curve->order() : ByteView{}));
  RETURN_IF_FAILED(RemaskKeyMaterial_Fix(material, mask.first(material.size())));
  return SecretBytes{material.value()};
}

Expected<KeyFileImages> format_master(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                      const PasswordRecord* password) {
  const CONTAINER_SET_INFO& plan = *carrier.plan;
  const bool needs_password =
      carrier.has_software_keys() && plan.kind == ContainerKind::Password && plan.password_protected;
  const bool needs_container = plan.kind == ContainerKind::EncryptionContainer;
  // Going on without it would store the keys unprotected, behind a header that says otherwise.
  if ((needs_password && password == nullptr) || (needs_container && !plan.auth_container)) {
    return NTE_FAIL;
  }
  const KeyFileJob job{call, carrier.generator ? *carrier.generator : container.generator(), plan,
                       needs_password ? password : nullptr, needs_container ? plan.auth_container.get() : nullptr};
  if (takes_csp_form(carrier, plan)) {
    return format_csp_keys(job);
  }
  return takes_foreign_form(plan) ? format_foreign_keys(job) : format_classic_keys(job);
}

Expected<KeyFile<StoredKeys>> read_master(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                          KeyFileCopy copy) {
  ASSIGN_OR_RETURN(const SecretBytes image, car_read_linear_file(call, container, carrier, primary_file(copy)));
  ASSIGN_OR_RETURN(StoredKeys keys, decode_keys(carrier.stored, image.view()));
  return KeyFile<StoredKeys>{std::move(keys), image.size()};
}

Expected<KeyFile<GostPrivateMasks>> read_gost_mask(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                   current_params& carrier, KeyFileCopy copy) {
  return read_masks<GostPrivateMasks>(call, container, carrier, copy, [](const GostPrivateMasks& masks) {
    return masks.mask.size() >= kMaskKeySize && masks.random_mac.size() == kShortMacSize;
  });
}

Expected<KeyFile<CspPrivateMasks>> read_csp_mask(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                 current_params& carrier, KeyFileCopy copy) {
  return read_masks<CspPrivateMasks>(call, container, carrier, copy, [](const CspPrivateMasks& masks) {
    return masks.algorithm.algorithm == id_RaredeRur_private_keys_v4;
  });
}

Expected<KeyFileMac> make_new_universal_cmac(std::string_view protection_oid, ByteView mask, ByteView data,
                                             ByteView parameters) {
  const bool russian = protection_oid == id_RaredeRur_container_auth_password_pbkdf2_russian;
  if ((!russian && protection_oid != id_RaredeRur_container_auth_password_pbkdf2_foreign) ||
      mask.size() < kMaskKeySize) {
    return ERROR_INVALID_PARAMETER;
  }
  const auto cipher = russian ? algorithms::CipherAlgorithm::Kuznyechik : algorithms::CipherAlgorithm::Aes;
  algorithms::Omac mac{algorithms::BlockCipher{{cipher}, mask.first(kMaskKeySize)}};
  mac.update(data);
  mac.update(parameters);
  return KeyFileMac{{std::string{russian ? id_tc26_cipher_gost_3412_2015_K : id_aes256_CCM}}, mac.value()};
}

}  // namespace krsdk::csp
