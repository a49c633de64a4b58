#include "provider/containers/foreign/foreign_keys.h"

#include "provider/algorithms/mac.h"
#include "provider/carriers/container/current_params.h"
#include "provider/carriers/reader/files.h"
#include "provider/containers/foreign/token.h"
#include "provider/containers/load/container_generator.h"
#include "provider/containers/load/keys.h"
#include "provider/containers/write/key_encryption.h"

namespace krsdk::csp {
namespace {

Status decrypt_token(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CarrierRef& key_container,
                     const std::optional<Bytes>& iv, MutableByteView token) {
  if (!iv || iv->size() != kTokenIvSize) {
    return NTE_BAD_KEY_STATE;
  }
  if (!key_container) {
    return SCARD_W_WRONG_CHV;
  }
  return decrypt_private_key(call, container.generator(), {.key_container = key_container.get(), .iv = *iv}, {token});
}

/// Takes off the layers that other containers have put on.
Status uncover_token(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const current_params& carrier,
                     const ForeignPrivateMasks& masks, MutableByteView token) {
  if (carrier.stored.kind == ContainerKind::EncryptionContainer) {
    RETURN_IF_FAILED(decrypt_token(call, container, carrier.auth_container, masks.encryption_container_value, token));
  }
  if (!carrier.encryption_carrier) {
    return {};
  }
  return decrypt_token(call, container, carrier.encryption_carrier, masks.secondary_encryption_container_value, token);
}

}  // namespace

Status check_ForeignPrivateMasks(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                 const ForeignPrivateMasks& masks) {
  if (masks.random_key.size() != kMaskKeySize || masks.random_status.size() != kRandomStatusSize) {
    return NTE_BAD_KEY_STATE;
  }
  const algorithms::BlockCipher cipher{{algorithms::CipherAlgorithm::Aes}, masks.random_key.view()};
  if (!constantTimeEqual(algorithms::omac(cipher, masks.random_status.view()), masks.random_mac)) {
    return NTE_BAD_KEY_STATE;
  }
  SecretBytes seed = masks.random_key;
  seed.append(masks.random_status.view());
  return init_prsg_in_carrier(call, container, carrier, seed.view());
}

Expected<std::vector<CRYPT_KEY_MATERIAL>> load_foreign_keys(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                            current_params& carrier, KeyFileCopy copy,
                                                            AuthenticatedData token) {
  const auto image = car_read_linear_file(call, container, carrier, masks_file(copy));
  if (image.status() == NTE_BAD_KEYSET) {
    return NTE_BAD_KEY_STATE;  // An empty file has lost its masks, just as a damaged one has.
  }
  RETURN_IF_FAILED(image);
  const auto masks = der_decode<ForeignPrivateMasks>(image->view());
  if (!masks || !token.encap_content_info.content) {
    return NTE_BAD_KEY_STATE;
  }
  RETURN_IF_FAILED(check_ForeignPrivateMasks(call, container, carrier, *masks));
  RETURN_IF_FAILED(uncover_token(call, container, carrier, *masks, *token.encap_content_info.content));
  ASSIGN_OR_RETURN(const auto password, GetPasswordForLoadKey(call, container, carrier));
  ASSIGN_OR_RETURN(const auto secrets,
                   open_token(token, text_of(password ? &*password : nullptr), carrier.stored.keys));

  std::vector<CRYPT_KEY_MATERIAL> keys;
  for (const SecretBytes& secret : secrets) {
    ASSIGN_OR_RETURN(auto key, CreateKeyMaterial(call, container.generator(), secret.view(), MaskKind::ADD2));
    keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace krsdk::csp
