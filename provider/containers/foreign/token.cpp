#include "provider/containers/foreign/token.h"

#include <algorithm>

#include "provider/algorithms/foreign_ciphers.h"
#include "provider/algorithms/foreign_signatures.h"
#include "provider/algorithms/modes.h"
#include "provider/algorithms/modular.h"
#include "provider/algorithms/padding.h"
#include "provider/containers/format/identifiers.h"
#include "provider/containers/format/pin_key.h"
#include "provider/containers/load/key_slots.h"

namespace krsdk::csp {
namespace {

using algorithms::AesWrap;
using algorithms::DigestAlgorithm;
using algorithms::kAes256KeySize;
using KeyType = PKCS15KeyObject::Type;

constexpr algorithms::CipherSpec kAes{algorithms::CipherAlgorithm::Aes};

struct KeyWrapAlgorithm {
  std::string_view oid;
  std::size_t key_size;
  AesWrap wrap;
};

constexpr auto kKeyWraps = std::to_array<KeyWrapAlgorithm>({
    {id_aes128_wrap, 16, AesWrap::Plain},
    {id_aes192_wrap, 24, AesWrap::Plain},
    {id_aes256_wrap, 32, AesWrap::Plain},
    {id_aes128_wrap_pad, 16, AesWrap::Padded},
    {id_aes192_wrap_pad, 24, AesWrap::Padded},
    {id_aes256_wrap_pad, 32, AesWrap::Padded},
});

struct PinKey {
  Bytes id;
  SecretBytes key;
};

using PinKeys = std::vector<PinKey>;

Expected<PinKeys> derive_pin_keys(const PKCS15Token& token, ByteView pin) {
  if (token.version != 0 || !token.key_management_info || token.key_management_info->empty()) {
    return NTE_BAD_KEY_STATE;
  }
  PinKeys keys;
  for (const KeyManagementInfo& entry : *token.key_management_info) {
    auto key = create_PBKDF2_key_material(entry.password_algorithm, pin, kAes256KeySize);
    if (key.failed()) {
      return NTE_NO_MEMORY;  // Reported as a key that could not be made, whatever kept it from being made.
    }
    keys.push_back({entry.key_id, *std::move(key)});
  }
  return keys;
}

/// The key of the one recipient.
std::optional<SecretBytes> decrypt_random_key_on_KEK(const std::vector<KEKRecipientInfo>& recipients,
                                                     const PinKeys& keys) {
  if (recipients.size() != 1) {
    return std::nullopt;
  }
  const KEKRecipientInfo& recipient = recipients.front();
  const AlgorithmIdentifier& algorithm = recipient.key_encryption_algorithm;
  const auto* wrap = std::ranges::find(kKeyWraps, algorithm.algorithm, &KeyWrapAlgorithm::oid);
  const auto kek = std::ranges::find(keys, recipient.kekid.key_identifier, &PinKey::id);
  if (recipient.version != KEKRecipientInfo::kVersion || wrap == kKeyWraps.end() || !algorithm.parameters.empty() ||
      kek == keys.end() || recipient.encrypted_key.empty()) {
    return std::nullopt;
  }
  return algorithms::aes_unwrap(wrap->wrap, kek->key.view().first(wrap->key_size), recipient.encrypted_key);
}

bool is_algorithm(const AlgorithmIdentifier& identifier, std::string_view oid) {
  return identifier.algorithm == oid &&
         (identifier.parameters.empty() || std::ranges::equal(identifier.parameters, kDerNull));
}

bool has_sha256(ByteView data, ByteView digest) {
  return constantTimeEqual(algorithms::digest(DigestAlgorithm::Sha256, {data}).view(), digest);
}

bool is_sound(const Attribute& attribute, ByteView content) {
  if (attribute.values.size() != 1) {
    return false;
  }
  const ByteView value = attribute.values.front().der;
  if (attribute.type == id_contentType) {
    return der_decode<ObjectIdentifier>(value) == id_data;
  }
  return attribute.type != id_messageDigest || has_sha256(content, der_decode<Bytes>(value).value_or(Bytes{}));
}

/// The MAC covers the attributes alone, so without the digest among them it would say nothing about the content.
bool vouch_for(const Attributes& attributes, ByteView content) {
  return std::ranges::count(attributes, id_messageDigest, &Attribute::type) > 0 &&
         std::ranges::all_of(attributes,
                             [content](const Attribute& attribute) { return is_sound(attribute, content); });
}

Status authenticate(const AuthenticatedData& file, ByteView content, const PinKeys& keys) {
  if (file.version != 0 || file.originator_info || file.unauth_attributes ||
      !is_algorithm(file.mac_algorithm, id_hmacWithSHA256) || !file.digest_algorithm ||
      !is_algorithm(*file.digest_algorithm, id_sha256) || !file.auth_attributes ||
      !vouch_for(*file.auth_attributes, content) || file.mac.size() != digest_size(DigestAlgorithm::Sha256)) {
    return NTE_FAIL;
  }
  const auto mac_key = decrypt_random_key_on_KEK(file.recipient_infos, keys);
  const auto covered = der_encode(*file.auth_attributes);
  if (!mac_key || !covered) {
    return NTE_FAIL;
  }
  const SecretBytes mac = algorithms::hmac(DigestAlgorithm::Sha256, mac_key->view(), {*covered});
  return constantTimeEqual(mac.view(), file.mac) ? ERROR_SUCCESS : NTE_BAD_HASH;
}

Flags<KeyUsage> forbidden_usage(KeyType type) {
  constexpr Flags<KeyUsage> kVerifying{KeyUsage::Verify, KeyUsage::VerifyRecover};
  switch (type) {
    case KeyType::RsaPrivateKey:
      return kVerifying | KeyUsage::Encrypt | KeyUsage::Wrap;
    case KeyType::EcPrivateKey:
      return kVerifying | usage_of(KeyType::SecretKey) | KeyUsage::SignRecover;
    case KeyType::SecretKey:
      break;
  }
  return kVerifying | KeyUsage::Sign;
}

bool describes(const PKCS15KeyObject& object, const CARRIER_KEY& slot) {
  const CommonKeyAttributes& attributes = object.attributes;
  const Flags<KeyUsage> usage{attributes.usage.word};
  const bool is_same_key = object.type == KeyType::SecretKey
                               ? !slot.fingerprint.empty() && constantTimeEqual(attributes.id, slot.fingerprint)
                               : !slot.public_key.empty() && has_sha256(slot.public_key, attributes.id);
  const bool is_sensitive =
      !attributes.access_flags || Flags<KeyAccess>{attributes.access_flags->word}.has(KeyAccess::Sensitive);
  return object.type == key_object_type(slot.algorithm) && is_same_key && usage.has(usage_of(object.type)) &&
         !usage.hasAny(forbidden_usage(object.type)) && is_sensitive && !attributes.native;
}

std::optional<SecretBytes> check_and_decrypt_EncryptedContentInfo(const EncryptedContentInfo& info, ByteView key) {
  const auto iv = der_decode<Bytes>(info.content_encryption_algorithm.parameters);
  if (info.content_type != id_data || info.content_encryption_algorithm.algorithm != id_aes256_CBC || !iv ||
      iv->size() != kAes.block_size() || key.size() != kAes256KeySize || !info.encrypted_content ||
      info.encrypted_content->empty() || info.encrypted_content->size() % kAes.block_size() != 0) {
    return std::nullopt;
  }
  SecretBytes content{ByteView{*info.encrypted_content}};
  algorithms::decrypt_message({kAes, key}, algorithms::Mode::Cbc, *iv, content.mutableView());
  const auto size = algorithms::unpadded_size(algorithms::Padding::Pkcs5, content.view(), kAes.block_size());
  if (!size) {
    return std::nullopt;
  }
  content.resize(*size);
  return content;
}

std::optional<SecretBytes> open_envelope(const EnvelopedData& envelope, const PinKeys& keys) {
  if (envelope.version != EnvelopedData::kVersion || envelope.originator_info || envelope.unprotected_attributes) {
    return std::nullopt;
  }
  const auto key = decrypt_random_key_on_KEK(envelope.recipient_infos, keys);
  return key ? check_and_decrypt_EncryptedContentInfo(envelope.encrypted_content_info, key->view()) : std::nullopt;
}

std::optional<SecretBytes> decode_scalar(ByteView plaintext, const CARRIER_KEY& slot) {
  auto scalar = decode_ec_private_key(plaintext, slot.params != nullptr ? slot.params->key_size() : 0);
  const ByteView order = order_of(slot);  // An EdDSA key is a seed, and has none.
  return scalar && (order.empty() || algorithms::is_less(scalar->view(), order)) ? scalar : std::nullopt;
}

std::optional<SecretBytes> read_key(const PKCS15KeyObject& object, const CARRIER_KEY& slot, const PinKeys& keys) {
  auto plaintext = describes(object, slot) ? open_envelope(object.value, keys) : std::nullopt;
  if (!plaintext || plaintext->empty() ||
      (object.type == KeyType::RsaPrivateKey && !algorithms::rsa_public_key_of(plaintext->view()))) {
    return std::nullopt;
  }
  return object.type == KeyType::EcPrivateKey ? decode_scalar(plaintext->view(), slot) : plaintext;
}

}  // namespace

Expected<std::vector<SecretBytes>> open_token(const AuthenticatedData& file, ByteView pin, const KeySlots& slots) {
  const Bytes content = file.encap_content_info.content.value_or(Bytes{});
  const auto token = der_decode<PKCS15Token>(content);
  if (!token) {
    return NTE_BAD_KEY_STATE;
  }
  ASSIGN_OR_RETURN(const PinKeys pin_keys, derive_pin_keys(*token, pin));
  RETURN_IF_FAILED(authenticate(file, content, pin_keys));

  const std::vector<const CARRIER_KEY*> described = slots.present();
  if (token->keys.empty() || token->keys.size() != described.size()) {
    return NTE_BAD_KEY_STATE;
  }
  std::vector<SecretBytes> keys;
  for (const PKCS15KeyObject& object : token->keys) {
    auto key = read_key(object, *described[keys.size()], pin_keys);
    if (!key) {
      return NTE_BAD_KEY_STATE;
    }
    keys.push_back(*std::move(key));
  }
  return keys;
}

}  // namespace krsdk::csp
