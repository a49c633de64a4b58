#include "provider/keys/blobs/export_key.h"

#include "provider/carriers/parameters/key_queries.h"
#include "provider/keys/blobs/key_wrapping.h"
#include "provider/keys/blobs/private_key_blob.h"
#include "provider/keys/blobs/public_key_blob.h"
#include "provider/keys/blobs/root_certificates.h"
#include "provider/keys/blobs/sealed_blob.h"
#include "provider/keys/blobs/simple_blob.h"
#include "provider/keys/pairs/user_keys.h"
#include "provider/keys/session/session_algorithms.h"
#include "provider/keys/session/uec.h"

namespace krsdk::csp {
namespace {

bool can_wrap(const CRYPT_KEY* kek) { return kek != nullptr && kek->permissions.has(KeyPermission::ExportKey); }

/// A key that is not exportable may still be archived, by the context that made its container.
bool may_export_private_key(const CRYPT_CONTAINER& container, const CRYPT_KEY& key, const CRYPT_KEY* kek) {
  const bool may_archive = key.permissions.has(KeyPermission::Archive) && container.flags.has(AcquireFlag::NewKeyset);
  return can_wrap(kek) && (key.permissions.has(KeyPermission::Export) || may_archive);
}

Status check_session_export(CRYPT_CONTAINER& container, const CRYPT_KEY& key, const CRYPT_KEY* kek,
                            std::uint32_t blob_type) {
  if (!can_wrap(kek) || !key.permissions.has(KeyPermission::Export)) {
    return NTE_BAD_KEY_STATE;
  }
  if (is_foreign_symmetric_key(key.alg_id)) {
    return IsForeignSessionKeyExportRestricted(container, key) ? NTE_PERM : NTE_NOT_SUPPORTED;
  }
  if (!is_wrappable_session_key(key.alg_id) || !is_key_encryption_key(kek->alg_id)) {
    return NTE_BAD_KEY;
  }
  if (blob_type == OPAQUEKEYBLOB && (key.alg_id != CALG_G28147 || is_gost3412_export_key(kek->alg_id))) {
    return NTE_BAD_KEY;
  }
  return key.permissions.has({KeyPermission::CountedExports, KeyPermission::ExportsSpent}) ? NTE_BAD_KEY
                                                                                           : ERROR_SUCCESS;
}

Status export_session_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_SESSION_KEY& key,
                          CRYPT_SESSION_KEY& kek, std::uint32_t blob_type, std::uint32_t flags, OutputBuffer output) {
  const bool only_reads_kek = (flags & CRYPT_NOKEYWLOCK) != 0;
  if (only_reads_kek && wrap_changes_kek(kek, WrapDirection::Export)) {
    return NTE_BAD_FLAGS;
  }
  RETURN_IF_FAILED(spend_use(call, container, kek));
  const bool is_free = only_reads_kek && output.is_size_query();
  if (!is_free && !CheckExportImportLoadConstraints(
                      kek, kek.alg_id, wrapped_length(key.alg_id, key.key_length, kek, blob_type), flags)) {
    return NTE_BAD_KEY;
  }
  if (is_mgm_export_key(kek.alg_id) || is_kexp15_key(kek.alg_id)) {
    return export_sealed_key(call, container, key, kek, flags, output);
  }
  return ExportSessionKey(call, container, key, kek, static_cast<std::uint8_t>(blob_type), flags, output);
}

Status export_public_key(const CRYPT_KEY& key, const CRYPT_KEY* export_key, std::uint32_t blob_type,
                         std::uint32_t flags, OutputBuffer output) {
  if (is_rsa_key(key.alg_id) || is_one_of(key.alg_id, {CALG_ED25519, CALG_X25519, CALG_X25519_EPHEM})) {
    return NTE_NOT_SUPPORTED;
  }
  const CRYPT_KEY_PAIR* pair = as_key_pair(&key);
  if (pair == nullptr) {
    return NTE_BAD_KEY;
  }
  if (export_key != nullptr && !can_wrap(export_key)) {
    return NTE_BAD_KEY_STATE;
  }
  ASSIGN_OR_RETURN(const Bytes blob, ExportEllipticPublicKey(*pair, blob_type, flags));
  return output.write(blob);
}

/// The longer a key lives, the stronger the wrap that it needs.
Status check_private_key_wrap(ALG_ID key, ALG_ID kek) {
  const bool is_ephemeral = find_key_algorithm(key)->spec == KeySpec::None;
  switch (kek) {
    case CALG_G28147:
    case CALG_SIMPLE_EXPORT:
    case CALG_RUR_AGREEDKEY_DH:
      return is_ephemeral ? ERROR_SUCCESS : NTE_BAD_KEY_STATE;
    case CALG_RUR_EXPORT:
      return is_ephemeral || is_gost_2001_key(key) ? ERROR_SUCCESS : NTE_BAD_KEY_STATE;
    case CALG_RUR12_EXPORT:
      return {};
    default:
      return NTE_BAD_KEY;
  }
}

Expected<PrivateKeyAttributes> export_attributes(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_KEY& key) {
  if (key.slot == KeySpec::None || container.is_provider_wide()) {
    return PrivateKeyAttributes{key.permissions.has(KeyPermission::Export) ? CRYPT_EXPORTABLE : 0,
                                find_key_algorithm(key.alg_id)->spec};
  }
  ASSIGN_OR_RETURN(const KeyAttributes stored, kcar_get_attributes(call, container, key.slot));
  return PrivateKeyAttributes{stored.flags.rawValue(), key.slot};
}

Status export_private_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_KEY& key, CRYPT_KEY* kek,
                          OutputBuffer output) {
  if (!may_export_private_key(container, key, kek)) {
    return NTE_BAD_KEY_STATE;
  }
  const CRYPT_KEY_PAIR* pair = as_key_pair(&key);
  if (!is_gost_key_pair(key.alg_id)) {
    return as_session_key(&key) != nullptr ? NTE_BAD_KEY_STATE : NTE_NOT_SUPPORTED;
  }
  RETURN_IF_FAILED(check_private_key_wrap(key.alg_id, kek->alg_id));
  const ALG_ID wrap = is_gost28147_export_key(kek->alg_id) ? kek->alg_id : CALG_RUR_EXPORT;
  if (!CheckExportImportLoadConstraints(*kek, wrap, pair->curve().size(), 0)) {
    return NTE_BAD_KEY;
  }
  ASSIGN_OR_RETURN(const PrivateKeyAttributes attributes, export_attributes(call, container, key));
  return ExportPrivateKey(call, container, *pair, attributes, *as_session_key(kek), output);
}

}  // namespace

Status ExportKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_KEY& key, CRYPT_KEY* export_key,
                 std::uint32_t blob_type, std::uint32_t flags, OutputBuffer output) {
  const bool is_public = blob_type == PUBLICKEYBLOB || blob_type == PUBLICKEYBLOBEX;
  CRYPT_KEY_PAIR* pair = as_key_pair(&key);
  if (is_public && pair != nullptr && export_key == nullptr && (flags & CRYPT_LOAD_SECRET) == 0) {
    RETURN_IF_FAILED(complete_public_key(call, container, *pair));
  } else {
    RETURN_IF_FAILED(CompleteUserKey(call, container, &key));
    RETURN_IF_FAILED(CompleteUserKey(call, container, export_key));
  }
  if (key.permissions.has(KeyPermission::Pregenerated)) {
    return NTE_BAD_KEY_STATE;
  }

  switch (blob_type) {
    case SIMPLEBLOB:
    case OPAQUEKEYBLOB:
      RETURN_IF_FAILED(check_session_export(container, key, export_key, blob_type));
      return export_session_key(call, container, *as_session_key(&key), *as_session_key(export_key), blob_type, flags,
                                output);
    case PUBLICKEYBLOB:
    case PUBLICKEYBLOBEX:
      return export_public_key(key, export_key, blob_type, flags, output);
    case PKCS1KEYBLOB:
      return is_rsa_key(key.alg_id) ? export_private_key(call, container, key, export_key, output) : NTE_BAD_KEY_STATE;
    case PRIVATEKEYBLOB:
      return export_private_key(call, container, key, export_key, output);
    case PKCS8KEYBLOB:
      return may_export_private_key(container, key, export_key) ? NTE_NOT_SUPPORTED : NTE_BAD_KEY_STATE;
    default:
      return NTE_BAD_TYPE;
  }
}

}  // namespace krsdk::csp
