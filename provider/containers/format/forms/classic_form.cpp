#include "provider/containers/format/forms/forms.h"
#include "provider/containers/write/key_encryption.h"

namespace krsdk::csp {
namespace {

constexpr std::size_t kFillerSize = 32;

/// The files of a split key hold filler: the key is in its parts.
Expected<SecretBytes> stored_value(const KeyFileJob& job, const CARRIER_KEY& key, ByteView mask) {
  return is_split(job.plan.kind) ? random_secret(job.call, job.generator, kFillerSize)
                                 : value_under_mask(job, key, classic_mask_kind(key.algorithm), mask);
}

Expected<GostPrivateMasks> make_masks(const KeyFileJob& job, std::size_t key_size) {
  GostPrivateMasks masks;
  ASSIGN_OR_RETURN(masks.mask, random_secret(job.call, job.generator, std::max(key_size, kMaskKeySize)));
  ASSIGN_OR_RETURN(masks.random_status, random_secret(job.call, job.generator, kRandomStatusSize));
  ASSIGN_OR_RETURN(masks.random_mac, get_imito_4(job.plan.protection.cipher_params,
                                                 masks.mask.view().last(kMaskKeySize), masks.random_status.view()));
  masks.random_mac.resize(kShortMacSize);
  return masks;
}

Status encrypt_keys(const KeyFileJob& job, GostPrivateKeys& keys, ByteView salt) {
  const auto encrypt = [&](const PasswordRecord* password, current_params* key_container) {
    const Protection& protection = job.plan.protection;
    return encrypt_private_key(
        job.call, job.generator, {protection.cipher_params, protection.hash_params, password, salt, key_container},
        {keys.primary_key.mutableView(), keys.secondary_key ? keys.secondary_key->mutableView() : MutableByteView{}});
  };
  if (job.plan.encryption_carrier) {
    RETURN_IF_FAILED(encrypt(nullptr, job.plan.encryption_carrier.get()));
  }
  return encrypt(job.password, job.auth_container);
}

}  // namespace

Expected<KeyFileImages> format_classic_keys(const KeyFileJob& job) {
  if (job.plan.protection.cipher_params == nullptr) {
    return NTE_FAIL;
  }
  const KeySlots& slots = job.plan.keys;
  const std::size_t key_size = is_split(job.plan.kind) ? kFillerSize : slots.primary.private_key.size();
  if (!is_split(job.plan.kind) && slots.secondary && slots.secondary->private_key.size() != key_size) {
    return NTE_FAIL;
  }
  ASSIGN_OR_RETURN(const GostPrivateMasks masks, make_masks(job, key_size));

  GostPrivateKeys keys;
  ASSIGN_OR_RETURN(keys.primary_key, stored_value(job, slots.primary, masks.mask.view()));
  if (slots.secondary) {
    ASSIGN_OR_RETURN(keys.secondary_key, stored_value(job, *slots.secondary, masks.mask.view()));
  }
  RETURN_IF_FAILED(encrypt_keys(job, keys, masks.random_status.view()));
  return encode_key_files(keys, masks);
}

}  // namespace krsdk::csp
