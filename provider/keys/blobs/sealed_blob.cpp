#include "provider/keys/blobs/sealed_blob.h"

#include "platform/base/byte_order.h"
#include "provider/keys/blobs/key_wrapping.h"
#include "provider/keys/blobs/simple_blob.h"
#include "provider/keys/session/session_algorithms.h"

namespace krsdk::csp {
namespace {

std::size_t nonce_size(const CRYPT_SESSION_KEY& kek) { return GetDefaultIvLength(kek.alg_id, kek.state.mode); }

std::size_t tag_size(const CRYPT_KEY& kek, std::uint32_t flags) {
  return is_mgm_export_key(kek.alg_id) && (flags & CRYPT_NO_TAG) != 0 ? 0 : kek.block_length;
}

Expected<Bytes> ExportKeyMGM(const CRYPT_CIPHER_STATE& kek, SecretBytes secret, std::size_t tag_size) {
  ASSIGN_OR_RETURN(algorithms::BlockCipher cipher, keyed_cipher(kek, kek.material));
  algorithms::Mgm message{cipher, kek.iv};
  message.encrypt(cipher, secret.mutableView());
  return concat(secret.view(), ByteView{message.tag(cipher)}.first(tag_size));
}

Expected<SecretBytes> ImportKeyMGM(const CRYPT_CIPHER_STATE& kek, ByteView nonce, ByteView sealed,
                                   std::size_t tag_size) {
  ASSIGN_OR_RETURN(algorithms::BlockCipher cipher, keyed_cipher(kek, kek.material));
  algorithms::Mgm message{cipher, nonce};
  SecretBytes secret{sealed.first(sealed.size() - tag_size)};
  message.decrypt(cipher, secret.mutableView());
  if (!constantTimeEqual(ByteView{message.tag(cipher)}.first(tag_size), sealed.last(tag_size))) {
    return NTE_BAD_DATA;
  }
  return secret;
}

Expected<Bytes> export_by_kexp15(const CRYPT_CIPHER_STATE& kek, const SecretBytes& secret) {
  ASSIGN_OR_RETURN(const SecretBytes keys, DemaskKeyMaterial(kek.material));
  return algorithms::kexp15(kek.cipher_spec(), keys.view(), kek.iv, secret.view());
}

Expected<SecretBytes> import_by_kexp15(const CRYPT_CIPHER_STATE& kek, ByteView nonce, ByteView sealed) {
  ASSIGN_OR_RETURN(const SecretBytes keys, DemaskKeyMaterial(kek.material));
  std::optional<SecretBytes> secret = algorithms::kimp15(kek.cipher_spec(), keys.view(), nonce, sealed);
  if (!secret) {
    return NTE_BAD_DATA;
  }
  return *std::move(secret);
}

}  // namespace

Expected<SessionKeyPtr> import_sealed_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ByteView blob,
                                          CRYPT_SESSION_KEY& kek, std::uint32_t flags) {
  BlobReader reader{blob};
  const BLOBHEADER header = reader.header();
  if (header.type != SIMPLEBLOB || header.version != kGostBlobVersion || reader.word() != kSessionKeyMagic ||
      reader.word() != kek.alg_id) {
    return NTE_BAD_DATA;
  }
  if (is_uec_key(header.algorithm)) {
    return NTE_BAD_KEY;
  }
  const SessionAlgorithm& algorithm = *find_session_algorithm(header.algorithm);
  const std::size_t key_size = algorithm.id == CALG_GOST_GENERIC_SECRET ? header.reserved : algorithm.key_size;
  const ByteView nonce = reader.bytes(nonce_size(kek));
  const ByteView sealed = reader.rest();
  if (!algorithm.takes_key_size(key_size) || sealed.size() != key_size + tag_size(kek, flags)) {
    return NTE_BAD_DATA;
  }

  ASSIGN_OR_RETURN(const SecretBytes secret, is_kexp15_key(kek.alg_id)
                                                 ? import_by_kexp15(kek.state, nonce, sealed)
                                                 : ImportKeyMGM(kek.state, nonce, sealed, tag_size(kek, flags)));
  RETURN_IF_FAILED(ResetSessionKey(call, container, kek, NextIv::Random));
  ASSIGN_OR_RETURN(const CRYPT_KEY_MATERIAL material,
                   CreateKeyMaterial(call, container.generator(), secret.view(), algorithm.mask));
  return CreateSessionKey(call, container, {algorithm.id, flags & CRYPT_EXPORTABLE, nullptr, kImportedPermissions},
                          material);
}

Status export_sealed_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_SESSION_KEY& key,
                         CRYPT_SESSION_KEY& kek, std::uint32_t flags, OutputBuffer output) {
  RETURN_IF_FAILED(output.reserve(kGostBlobHeaderSize + nonce_size(kek) + key.key_length + tag_size(kek, flags)));
  if (output.is_size_query()) {
    return {};
  }
  RETURN_IF_FAILED(resize_iv(call, container, kek, nonce_size(kek)));
  ASSIGN_OR_RETURN(const SecretBytes secret, DemaskKeyMaterial(key.state.material));
  ASSIGN_OR_RETURN(const Bytes sealed, is_kexp15_key(kek.alg_id)
                                           ? export_by_kexp15(kek.state, secret)
                                           : ExportKeyMGM(kek.state, secret, tag_size(kek, flags)));
  const Bytes blob =
      concat(start_blob(session_blob_header(key, SIMPLEBLOB), {kSessionKeyMagic, kek.alg_id}), kek.state.iv, sealed);
  RETURN_IF_FAILED(ResetSessionKey(call, container, kek, NextIv::Random));
  return output.write(blob);
}

}  // namespace krsdk::csp
