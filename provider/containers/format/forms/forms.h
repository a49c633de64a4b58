#pragma once

#include "provider/containers/format/key_files.h"
#include "provider/containers/write/write_set.h"

// The three forms in which primary.key and masks.key are written.

namespace krsdk::csp {

struct KeyFileJob {
  CSP_CALL_CTX& call;
  CRYPT_PRSG& generator;
  const CONTAINER_SET_INFO& plan;
  const PasswordRecord* password;  ///< Null unless the keys go under one.
  current_params* auth_container;  ///< Null unless its key stands in for the password.
};

/// Each key is combined with the mask in the way of its algorithm, and then encrypted.
Expected<KeyFileImages> format_classic_keys(const KeyFileJob& job);

/// The keys are added to the mask modulo 2, and wrapped together.
Expected<KeyFileImages> format_csp_keys(const KeyFileJob& job);

/// The keys are enveloped in a PKCS #15 token. There is no mask, only a random status.
Expected<KeyFileImages> format_foreign_keys(const KeyFileJob& job);

template <typename Keys, typename Masks>
Expected<KeyFileImages> encode_key_files(const Keys& keys, const Masks& masks) {
  auto primary = der_encode_secret(keys);
  auto masks_image = der_encode_secret(masks);
  if (!primary || !masks_image) {
    return NTE_BAD_KEY_STATE;
  }
  return KeyFileImages{*std::move(primary), *std::move(masks_image)};
}

/// The value of `key` under the leading bytes of `mask`, as a mask of that kind.
Expected<SecretBytes> value_under_mask(const KeyFileJob& job, const CARRIER_KEY& key, MaskKind kind, ByteView mask);

}  // namespace krsdk::csp
