#include "provider/algorithms/foreign_ciphers.h"
#include "provider/algorithms/mac.h"
#include "provider/algorithms/modes.h"
#include "provider/algorithms/padding.h"
#include "provider/carriers/pins/credentials.h"
#include "provider/containers/format/forms/forms.h"
#include "provider/containers/format/pin_key.h"
#include "provider/containers/write/key_encryption.h"

namespace krsdk::csp {
namespace {

using algorithms::DigestAlgorithm;
using algorithms::kAes256KeySize;
using KeyType = PKCS15KeyObject::Type;

constexpr algorithms::CipherSpec kAes{algorithms::CipherAlgorithm::Aes};
constexpr std::size_t kMacKeySize = 40;
constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kSaltSize = 8;

AlgorithmIdentifier hmac_with_sha256() { return {std::string{id_hmacWithSHA256}, toBytes(kDerNull)}; }

Bytes sha256(ByteView data) { return toBytes(algorithms::digest(DigestAlgorithm::Sha256, {data}).view()); }

/// The key under which every other key of the token is wrapped, and the entry that tells how to derive it.
struct KeyEncryptionKey {
  KeyManagementInfo entry;
  SecretBytes key;
};

Expected<KeyEncryptionKey> make_key_encryption_key(const KeyFileJob& job) {
  const ByteView pin = job.password != nullptr ? job.password->text.view() : ByteView{};
  PBKDF2Params params{.iteration_count = pin.empty() ? 1 : kForeignPinIterations, .prf = hmac_with_sha256()};
  KeyEncryptionKey kek;
  ASSIGN_OR_RETURN(kek.entry.key_id, random_bytes(job.call, job.generator, kKeyIdSize));
  ASSIGN_OR_RETURN(params.salt, random_bytes(job.call, job.generator, kSaltSize));
  kek.entry.password_algorithm = {std::string{id_PBKDF2}, der_encode(params).value()};
  ASSIGN_OR_RETURN(kek.key, create_PBKDF2_key_material(kek.entry.password_algorithm, pin, kAes256KeySize));
  return kek;
}

KEKRecipientInfo fill_RecipientInfo(const KeyEncryptionKey& kek, ByteView key) {
  return {.kekid = {kek.entry.key_id},
          .key_encryption_algorithm = {std::string{id_aes256_wrap_pad}},
          .encrypted_key = algorithms::aes_wrap(algorithms::AesWrap::Padded, kek.key.view(), key)};
}

Expected<EncryptedContentInfo> fill_EncryptedContentInfo(const KeyFileJob& job, ByteView key, SecretBytes content) {
  ASSIGN_OR_RETURN(const Bytes iv, random_bytes(job.call, job.generator, kAes.block_size()));
  const std::size_t size = content.size();
  content.resize(algorithms::padded_size(algorithms::Padding::Pkcs5, size, kAes.block_size()));
  algorithms::write_padding(algorithms::Padding::Pkcs5, content.mutableView().subspan(size));
  algorithms::encrypt_message({kAes, key}, algorithms::Mode::Cbc, iv, content.mutableView());
  return EncryptedContentInfo{
      std::string{id_data}, {std::string{id_aes256_CBC}, der_encode(iv).value()}, toBytes(content.view())};
}

/// The files of a split key hold zeros: the key is in its parts.
Expected<SecretBytes> plaintext_of(const KeyFileJob& job, const CARRIER_KEY& key) {
  SecretBytes plain{std::max<std::size_t>(key.private_key.size(), 1)};
  if (!is_split(job.plan.kind)) {
    ASSIGN_OR_RETURN(plain, DemaskKeyMaterial(key.private_key));
  }
  return key_object_type(key.algorithm) == KeyType::EcPrivateKey ? encode_ec_private_key(plain.view())
                                                                 : std::move(plain);
}

Expected<PKCS15KeyObject> make_key_object(const KeyFileJob& job, const KeyEncryptionKey& kek, const CARRIER_KEY& key) {
  PKCS15KeyObject object{.type = key_object_type(key.algorithm)};
  object.attributes = {.id = object.type == KeyType::SecretKey ? key.fingerprint : sha256(key.public_key),
                       .usage = {usage_of(object.type).rawValue()},
                       .native = false,
                       .access_flags = NamedBits{static_cast<std::uint32_t>(KeyAccess::Sensitive)}};
  ASSIGN_OR_RETURN(SecretBytes plaintext, plaintext_of(job, key));
  ASSIGN_OR_RETURN(const SecretBytes content_key, random_secret(job.call, job.generator, kAes256KeySize));
  object.value.recipient_infos = {fill_RecipientInfo(kek, content_key.view())};
  ASSIGN_OR_RETURN(object.value.encrypted_content_info,
                   fill_EncryptedContentInfo(job, content_key.view(), std::move(plaintext)));
  return object;
}

Expected<AuthenticatedData> make_authenticated_token(const KeyFileJob& job) {
  ASSIGN_OR_RETURN(const KeyEncryptionKey kek, make_key_encryption_key(job));
  PKCS15Token token{.key_management_info = {{kek.entry}}};
  for (const CARRIER_KEY* key : job.plan.keys.present()) {
    ASSIGN_OR_RETURN(PKCS15KeyObject object, make_key_object(job, kek, *key));
    token.keys.push_back(std::move(object));
  }
  ASSIGN_OR_RETURN(Bytes content, encode_for_container(token));

  const Attributes attributes{
      {std::string{id_contentType}, {{der_encode(ObjectIdentifier{id_data}).value()}}},
      {std::string{id_messageDigest}, {{der_encode(sha256(content)).value()}}},
  };
  ASSIGN_OR_RETURN(const SecretBytes mac_key, random_secret(job.call, job.generator, kMacKeySize));
  const SecretBytes mac = algorithms::hmac(DigestAlgorithm::Sha256, mac_key.view(), {der_encode(attributes).value()});
  return AuthenticatedData{.recipient_infos = {fill_RecipientInfo(kek, mac_key.view())},
                           .mac_algorithm = hmac_with_sha256(),
                           .digest_algorithm = AlgorithmIdentifier{std::string{id_sha256}},
                           .encap_content_info = {std::string{pkcs15_ct_PKCS15Token}, std::move(content)},
                           .auth_attributes = attributes,
                           .mac = toBytes(mac.view())};
}

/// Encrypts the token under the key of another container, and gives the initial value.
Expected<Bytes> protect_token(const KeyFileJob& job, current_params& key_container, MutableByteView token) {
  ASSIGN_OR_RETURN(Bytes iv, random_bytes(job.call, job.generator, kTokenIvSize));
  RETURN_IF_FAILED(encrypt_private_key(job.call, job.generator, {.key_container = &key_container, .iv = iv}, {token}));
  return iv;
}

struct ForeignFiles {
  AuthenticatedData keys;
  ForeignPrivateMasks masks;
};

Expected<ForeignFiles> make_files(const KeyFileJob& job) {
  ASSIGN_OR_RETURN(AuthenticatedData keys, make_authenticated_token(job));
  ForeignPrivateMasks masks;
  ASSIGN_OR_RETURN(masks.random_key, random_secret(job.call, job.generator, kMaskKeySize));
  ASSIGN_OR_RETURN(masks.random_status, random_secret(job.call, job.generator, kRandomStatusSize));
  masks.random_mac = algorithms::omac({kAes, masks.random_key.view()}, masks.random_status.view());

  Bytes& token = *keys.encap_content_info.content;
  if (job.plan.encryption_carrier) {
    ASSIGN_OR_RETURN(masks.secondary_encryption_container_value,
                     protect_token(job, *job.plan.encryption_carrier, token));
  }
  if (job.auth_container != nullptr) {
    ASSIGN_OR_RETURN(masks.encryption_container_value, protect_token(job, *job.auth_container, token));
  }
  return ForeignFiles{std::move(keys), std::move(masks)};
}

}  // namespace

Expected<KeyFileImages> format_foreign_keys(const KeyFileJob& job) {
  const auto files = make_files(job);
  if (files.failed()) {
    return NTE_BAD_KEYSET;
  }
  // Only the masks fail as the other forms' files do.
  auto masks = der_encode_secret(files->masks);
  if (!masks) {
    return NTE_BAD_KEY_STATE;
  }
  auto primary = der_encode_secret(files->keys);
  if (!primary) {
    return NTE_BAD_KEYSET;
  }
  return KeyFileImages{*std::move(primary), *std::move(masks)};
}

}  // namespace krsdk::csp
