#include "provider/containers/load/key_decryption.h"

#include "provider/algorithms/foreign_ciphers.h"
#include "provider/algorithms/key_wrap.h"
#include "provider/carriers/container/current_params.h"
#include "provider/containers/foreign/foreign_keys.h"
#include "provider/containers/format/der.h"
#include "provider/containers/load/container_generator.h"
#include "provider/containers/load/key_slots.h"
#include "provider/containers/load/keys.h"
#include "provider/containers/write/fingerprints.h"
#include "provider/containers/write/key_encryption.h"
#include "provider/core/container.h"

namespace krsdk::csp {
namespace {

using Keys = std::vector<CRYPT_KEY_MATERIAL>;

Expected<current_params*> container_in_place_of_password(const current_params& carrier) {
  if (carrier.stored.kind != ContainerKind::EncryptionContainer) {
    return nullptr;
  }
  if (!carrier.auth_container) {
    return SCARD_W_WRONG_CHV;
  }
  return carrier.auth_container.get();
}

// The classic form.

Status check_classic_lengths(const KeySlots& slots, const GostPrivateKeys& file) {
  if (!has_storable_length(slots.primary.algorithm, file.primary_key.size()) ||
      file.secondary_key.has_value() != slots.secondary.has_value()) {
    return NTE_BAD_KEY_STATE;
  }
  if (file.secondary_key && !has_storable_length(slots.secondary->algorithm, file.secondary_key->size())) {
    return NTE_BAD_KEY_STATE;
  }
  return file.secondary_key && file.secondary_key->size() != file.primary_key.size() ? NTE_FAIL : Status{};
}

/// It finds a damaged mask file before the password's derivation is paid for.
Status check_classic_masks(const GostPrivateMasks& masks, std::size_t key_size, const Protection& protection) {
  if (masks.mask.size() != std::max(kMaskKeySize, key_size)) {
    return NTE_BAD_KEY_STATE;
  }
  ASSIGN_OR_RETURN(const Bytes mac, get_imito_4(protection.cipher_params, masks.mask.view().last(kMaskKeySize),
                                                masks.random_status.view()));
  const bool intact = constantTimeEqual(ByteView{mac}.first(kShortMacSize), masks.random_mac);
  return intact ? Status{} : NTE_BAD_KEY_STATE;
}

Status decrypt_classic_keys(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, ByteView salt,
                            GostPrivateKeys& file) {
  ASSIGN_OR_RETURN(const auto password, GetPasswordForLoadKey(call, container, carrier));
  KeyEncryption outer{.cipher_params = carrier.stored.protection.cipher_params,
                      .hash_params = carrier.stored.protection.hash_params,
                      .password = password ? &*password : nullptr,
                      .salt = salt};
  ASSIGN_OR_RETURN(outer.key_container, container_in_place_of_password(carrier));

  const auto buffers = {file.primary_key.mutableView(),
                        file.secondary_key ? file.secondary_key->mutableView() : MutableByteView{}};
  RETURN_IF_FAILED(decrypt_private_key(call, container.generator(), outer, buffers));
  if (carrier.encryption_carrier) {
    return decrypt_private_key(call, container.generator(), {.key_container = carrier.encryption_carrier.get()},
                               buffers);
  }
  return {};
}

Expected<Keys> load_classic_keys(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                 KeyFileCopy copy, GostPrivateKeys file) {
  const KeySlots& slots = carrier.stored.keys;
  const std::size_t key_size = file.primary_key.size();
  RETURN_IF_FAILED(check_classic_lengths(slots, file));
  ASSIGN_OR_RETURN(const auto mask_file, read_gost_mask(call, container, carrier, copy));
  const GostPrivateMasks& masks = mask_file.content;
  RETURN_IF_FAILED(check_classic_masks(masks, key_size, carrier.stored.protection));
  RETURN_IF_FAILED(init_prsg_in_carrier(call, container, carrier, masks));
  RETURN_IF_FAILED(decrypt_classic_keys(call, container, carrier, masks.random_status.view(), file));

  Keys keys;
  const auto add = [&](const CARRIER_KEY& slot, SecretBytes& value) {
    keys.emplace_back(classic_mask_kind(slot.algorithm), std::move(value),
                      SecretBytes{masks.mask.view().first(key_size)}, order_of(slot));
  };
  add(slots.primary, file.primary_key);
  if (file.secondary_key && slots.secondary) {
    add(*slots.secondary, *file.secondary_key);
  }
  return keys;
}

// The CSP form.

struct Derivations {
  CspPrivateMasksEncV2Params auth_container;
  CspPrivateMasksEncV2Params encryption_carrier;
};

bool is_usable(const CspPrivateMasksEncV2Params& derivation) {
  return derivation.key_derivation_data.size() == kKeyDerivationDataSize && derivation.key_derivation_index > 0 &&
         derivation.key_derivation_index <= kMaxKeyDerivationIndex;
}

template <typename Parameters>
Expected<Parameters> decode_mask_parameters(const std::optional<Bytes>& der) {
  if (!der) {
    return NTE_BAD_KEY_STATE;
  }
  if (auto parameters = der_decode<Parameters>(*der)) {
    return *std::move(parameters);
  }
  return NTE_FAIL;
}

Expected<Derivations> read_derivations(const current_params& carrier, std::optional<Bytes> der) {
  Derivations derivations;
  if (carrier.encryption_carrier) {
    ASSIGN_OR_RETURN(auto outer, decode_mask_parameters<CspPrivateMasksProtectedParams>(der));
    if (!is_usable(outer.secondary_encryption_params)) {
      return NTE_BAD_KEY_STATE;
    }
    derivations.encryption_carrier = std::move(outer.secondary_encryption_params);
    der = std::move(outer.encryption_params);
  }
  if (der.has_value() != (carrier.stored.kind == ContainerKind::EncryptionContainer)) {
    return NTE_BAD_KEY_STATE;
  }
  if (der) {
    ASSIGN_OR_RETURN(derivations.auth_container, decode_mask_parameters<CspPrivateMasksEncV2Params>(der));
    if (!is_usable(derivations.auth_container)) {
      return NTE_BAD_KEY_STATE;
    }
  }
  return derivations;
}

std::optional<SecretBytes> create_imported_key_data(const WrappingKey& key, ByteView data) {
  return key.algorithm == CALG_KEXP_2015_K
             ? algorithms::kimp15({algorithms::CipherAlgorithm::Kuznyechik}, key.key.view(), key.iv, data)
             : algorithms::aes_gcm_open(key.key.view(), key.iv, {}, data);
}

/// Takes one layer off `data`, and gives the protection that its keys stand for.
Expected<Protection> decrypt_key_data(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const KeyWrapping& wrapping,
                                      ByteView block, SecretBytes& data) {
  ASSIGN_OR_RETURN(const WrappingKeys layer, make_new_encryption_key(call, container.generator(), wrapping, block));
  for (auto key = layer.keys.rbegin(); key != layer.keys.rend(); ++key) {
    auto opened = create_imported_key_data(*key, data.view());
    if (!opened) {
      return NTE_FAIL;  // The unwrapping gives no reason of its own.
    }
    data = *std::move(opened);
  }
  return layer.protection;
}

/// A file without a MAC passes: the wrapping has its own.
Status check_csp_universal_mac(const Protection& protection, ByteView mask, ByteView data, const CspPrivateKeys& file) {
  if (!file.mac) {
    return {};
  }
  const auto mac = make_new_universal_cmac(protection.oid(), mask, data, file.parameters.value_or(Bytes{}));
  const bool intact = mac.ok() && file.mac_algorithm && file.mac_algorithm->algorithm == mac->algorithm.algorithm &&
                      constantTimeEqual(mac->value, *file.mac);
  return intact ? Status{} : NTE_BAD_KEY_STATE;
}

Expected<Keys> split_masked_keys(ByteView data, ByteView mask, const std::optional<Bytes>& length_parameters) {
  std::vector<std::size_t> sizes{data.size()};
  if (length_parameters) {
    const auto bits = der_decode<CspPrivateKeysLengthParams>(*length_parameters).value_or(CspPrivateKeysLengthParams{});
    sizes = {bits.primary_key_bits / 8, bits.secondary_key_bits / 8};
    if (bits.primary_key_bits % 8 != 0 || bits.secondary_key_bits % 8 != 0 || sizes[0] + sizes[1] != data.size()) {
      return NTE_BAD_KEY_STATE;
    }
  }
  Keys keys;
  for (const std::size_t size : sizes) {
    if (size > mask.size()) {
      return NTE_BAD_KEY_STATE;
    }
    if (size > 0) {
      keys.emplace_back(MaskKind::ADD2, SecretBytes{data.first(size)}, SecretBytes{mask.first(size)});
      data = data.subspan(size);
    }
  }
  return keys;
}

Expected<Keys> load_csp_keys(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, KeyFileCopy copy,
                             const CspPrivateKeys& file) {
  ASSIGN_OR_RETURN(const auto mask_file, read_csp_mask(call, container, carrier, copy));
  const ByteView mask = mask_file.content.value.view();
  if (mask.size() < kMinCspMaskSize || file.value.empty()) {
    return NTE_BAD_KEY_STATE;
  }
  ASSIGN_OR_RETURN(const Derivations derivations, read_derivations(carrier, mask_file.content.parameters));
  ASSIGN_OR_RETURN(const auto password, GetPasswordForLoadKey(call, container, carrier));
  KeyWrapping outer{.protection = carrier.stored.protection,
                    .password = password ? &*password : nullptr,
                    .derivation = derivations.auth_container};
  ASSIGN_OR_RETURN(outer.key_container, container_in_place_of_password(carrier));

  SecretBytes data = file.value;
  ASSIGN_OR_RETURN(const Protection protection, decrypt_key_data(call, container, outer, mask, data));
  RETURN_IF_FAILED(check_csp_universal_mac(protection, mask, mask.subspan(kMaskKeySize), mask_file.content));
  RETURN_IF_FAILED(check_csp_universal_mac(protection, mask, file.value.view(), file));
  if (carrier.encryption_carrier) {
    const KeyWrapping inner{.key_container = carrier.encryption_carrier.get(),
                            .derivation = derivations.encryption_carrier};
    RETURN_IF_FAILED(decrypt_key_data(call, container, inner, mask.subspan(kEncryptionCarrierMaskOffset), data));
  }
  RETURN_IF_FAILED(init_prsg_in_carrier(call, container, carrier, mask.last(kMinCspMaskSize)));
  carrier.stored.auth_container_params = derivations.auth_container;
  carrier.stored.encryption_carrier_params = derivations.encryption_carrier;
  return split_masked_keys(data.view(), mask, file.parameters);
}

Expected<Keys> load_keys(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, KeyFileCopy copy) {
  ASSIGN_OR_RETURN(auto file, read_master(call, container, carrier, copy));
  if (auto* classic = std::get_if<GostPrivateKeys>(&file.content)) {
    return load_classic_keys(call, container, carrier, copy, std::move(*classic));
  }
  if (const auto* csp = std::get_if<CspPrivateKeys>(&file.content)) {
    return load_csp_keys(call, container, carrier, copy, *csp);
  }
  return load_foreign_keys(call, container, carrier, copy, std::get<AuthenticatedData>(std::move(file.content)));
}

}  // namespace

Status load_master(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, KeyFileCopy copy) {
  if (is_split(carrier.stored.kind)) {
    return NTE_BAD_KEYSET;
  }
  ASSIGN_OR_RETURN(Keys keys, load_keys(call, container, carrier, copy));

  // After an interrupted rewrite a copy may be sound in itself and still belong to another header.
  KeySlots verified = carrier.stored.keys;
  const std::vector<CARRIER_KEY*> slots = verified.present();
  if (keys.size() != slots.size()) {
    return NTE_BAD_KEY_STATE;
  }
  for (std::size_t index = 0; index < keys.size(); ++index) {
    CARRIER_KEY& slot = *slots[index];
    if (RemaskKeyMaterialAny(call, container.generator(), keys[index], classic_mask_kind(slot.algorithm),
                             order_of(slot))
            .failed() ||
        !verify_fp(call, container.generator(), slot, keys[index])) {
      return NTE_BAD_KEY_STATE;
    }
    slot.private_key = std::move(keys[index]);
    slot.rewrite_pending = true;
  }
  carrier.stored.keys = std::move(verified);
  return {};
}

}  // namespace krsdk::csp
