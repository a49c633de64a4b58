#include "provider/keys/blobs/import_key.h"

#include "provider/keys/blobs/blob_header.h"
#include "provider/keys/blobs/diversified_keys.h"
#include "provider/keys/blobs/key_wrapping.h"
#include "provider/keys/blobs/private_key_blob.h"
#include "provider/keys/blobs/public_key_blob.h"
#include "provider/keys/blobs/sealed_blob.h"
#include "provider/keys/blobs/simple_blob.h"
#include "provider/keys/pairs/user_keys.h"
#include "provider/keys/session/session_algorithms.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

/// The key derivations of PKCS #11.
constexpr std::initializer_list<std::uint32_t> kForeignDerivationTypes{2, 3, 4, 5, 14, 15, 17, 18};

template <typename Key>
Expected<KeyPtr> as_key(Expected<std::unique_ptr<Key>> key) {
  RETURN_IF_FAILED(key.status());
  return *std::move(key);
}

/// One call of `ImportKey`: the checks on the road of each blob type, before its worker takes over.
class Import {
 public:
  Import(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ByteView blob, CRYPT_KEY* import_key, std::uint32_t flags)
      : call_{call}, container_{container}, blob_{blob}, key_{import_key}, flags_{flags} {
    BlobReader reader{blob};
    header_ = reader.header();
    first_word_ = reader.word();
    second_word_ = reader.word();
  }

  Expected<KeyPtr> run() {
    if (blob_.size() < sizeof(BLOBHEADER)) {
      return traced(NTE_BAD_DATA, "Bad params");
    }
    if (!is_one_of(header_.version, kImportedBlobVersions)) {
      return traced(NTE_BAD_DATA, "Bad blob version");
    }
    if (has_flag(CRYPT_NOKEYWLOCK) && key_ != nullptr && key_->permissions.has(KeyPermission::OnCarrier)) {
      return NTE_BAD_FLAGS;
    }
    RETURN_IF_FAILED(CompleteUserKey(call_, container_, key_));

    switch (header_.type) {
      case SIMPLEBLOB:
      case OPAQUEKEYBLOB:
        return as_key(session_key());
      case PUBLICKEYBLOB:
      case PUBLICKEYBLOBEX:
        return public_key();
      case PKCS1KEYBLOB:
        if (!is_rsa_key(header_.algorithm)) {
          return traced(NTE_BAD_KEY_STATE, "Bad blob algid (PKCS1)");
        }
        [[fallthrough]];
      case PRIVATEKEYBLOB:
        return as_key(private_key());
      case PKCS8KEYBLOB:
        return refuse_foreign_private_key("PKCS8", "PKCS8");
      case DIVERSKEYBLOB:
        return as_key(diversified_key());
      case KDF_TREE_DIVERSBLOB:
        return as_key(tree_key());
      default:
        return is_one_of(header_.type, kForeignDerivationTypes) ? NTE_NOT_SUPPORTED
                                                                : traced(NTE_BAD_TYPE, "Bad import blob type");
    }
  }

 private:
  bool has_flag(std::uint32_t flag) const { return (flags_ & flag) != 0; }
  bool is_short() const { return blob_.size() < kGostBlobHeaderSize; }

  bool may_import() const {
    return key_->permissions.has(KeyPermission::ImportKey) &&
           GetContainerPermission(container_, key_->slot, ContainerRight::Import);
  }

  bool may_agree() const {
    return key_->alg_id == CALG_GR3410EL || (key_->permissions.has(KeyPermission::Agreement) &&
                                             GetContainerPermission(container_, key_->slot, ContainerRight::Agreement));
  }

  Status check_session_blob() const {
    if (is_short()) {
      return traced(NTE_BAD_ALGID, "Bad blob size (SIMPLE)");
    }
    if (header_.version == kGostBlobVersion && first_word_ != kSessionKeyMagic) {
      return traced(NTE_BAD_DATA, "Bad magic (SIMPLE)");
    }
    if (key_ == nullptr) {
      return traced(NTE_BAD_KEY_STATE, "Bad import key (SIMPLE)");
    }
    if (!may_import()) {
      return traced(NTE_PERM, "Import is not permitted (SIMPLE)");
    }
    const ALG_ID algorithm = header_.algorithm;
    if (is_foreign_symmetric_key(algorithm) || algorithm == CALG_TLS1_MASTER) {
      return NTE_NOT_SUPPORTED;
    }
    if (!is_wrappable_session_key(algorithm)) {
      return traced(NTE_BAD_KEY, "Bad key algid (SIMPLE)");
    }
    if (!is_key_encryption_key(key_->alg_id)) {
      return traced(NTE_BAD_KEY, "Bad import key algid (SIMPLE)");
    }
    if (header_.type == OPAQUEKEYBLOB && (algorithm != CALG_G28147 || is_gost3412_export_key(key_->alg_id))) {
      return NTE_BAD_DATA;
    }
    // With a container open, this would be the input of a card's master key.
    return algorithm == CALG_UECSYMMETRIC && !container_.is_verify_only() ? NTE_NOT_SUPPORTED : ERROR_SUCCESS;
  }

  Expected<SessionKeyPtr> session_key() {
    RETURN_IF_FAILED(check_session_blob());
    CRYPT_SESSION_KEY& kek = *as_session_key(key_);
    if (has_flag(CRYPT_NOKEYWLOCK) && wrap_changes_kek(kek, WrapDirection::Import)) {
      return traced(NTE_BAD_FLAGS, "Bad import key flags (SIMPLE, CRYPT_NOKEYWLOCK)");
    }
    const ALG_ID algorithm = header_.algorithm;
    const std::size_t key_length =
        algorithm == CALG_GOST_GENERIC_SECRET ? header_.reserved : find_session_algorithm(algorithm)->key_size;
    if (!CheckExportImportLoadConstraints(kek, kek.alg_id, wrapped_length(algorithm, key_length, kek, header_.type),
                                          flags_)) {
      return traced(NTE_BAD_KEY, "Import key is exhausted (SIMPLE)");
    }
    if (is_mgm_export_key(kek.alg_id) || is_kexp15_key(kek.alg_id)) {
      return import_sealed_key(call_, container_, blob_, kek, flags_);
    }
    return ImportSessionKey(call_, container_, blob_, kek, flags_);
  }

  Status check_public_blob() const {
    if (key_ == nullptr && has_flag(CRYPT_NO_PARAMETERS)) {
      return traced(NTE_BAD_DATA, "asn.1-less blob requires hPubKey for importing (PUBLICKEY)");
    }
    if (is_rsa_key(header_.algorithm)) {
      return key_ != nullptr ? traced(NTE_BAD_KEY, "Bad import key (PUBLICKEY)") : NTE_NOT_SUPPORTED;
    }
    if (is_short()) {
      return traced(NTE_BAD_ALGID, "Bad blob size (PUBLICKEY)");
    }
    const bool is_25519 = is_one_of(header_.algorithm, {CALG_ED25519, CALG_X25519});
    if (first_word_ != kKeyPairMagic && !(is_25519 && first_word_ == kCurve25519Magic)) {
      return traced(NTE_BAD_DATA, "Bad magic (PUBLICKEY)");
    }
    if (key_ != nullptr && as_key_pair(key_) == nullptr) {
      return traced(NTE_BAD_ALGID, "Bad import key algid (PUBLICKEY)");
    }
    if (key_ != nullptr && key_->kind != KeyKind::PublicOnly && !(may_import() && may_agree())) {
      return traced(NTE_PERM, "Import is not permitted (PUBLICKEY)");
    }
    return is_25519 ? NTE_NOT_SUPPORTED : ERROR_SUCCESS;
  }

  Expected<KeyPtr> public_key() {
    RETURN_IF_FAILED(check_public_blob());
    const CRYPT_KEY_PAIR* own = as_key_pair(key_);
    Expected<KeyPairPtr> imported = CreateKeyPair(blob_, flags_, own != nullptr ? &own->parameters : nullptr);
    if (imported.failed()) {
      return traced(imported.status(), "CreateKeyPair fail (PUBLICKEY): {}", hexString(blob_));
    }
    if (own == nullptr) {
      return as_key(std::move(imported));
    }
    if (own->kind == KeyKind::PublicOnly) {
      const auto combination = has_flag(CRYPT_SUBTRACT_POINTS) ? PointCombination::Difference : PointCombination::Sum;
      RETURN_IF_FAILED(
          traced(AddEllipticPublicKeys(combination, **imported, *own), "AddEllipticPublicKeys fail (PUBLICKEY)"));
      return as_key(std::move(imported));
    }
    Expected<SessionKeyPtr> agreed = CreateDHExchangeKey(call_, container_, *own, **imported, flags_);
    if (agreed.failed()) {
      return traced(NTE_BAD_TYPE, "CreateDHExchangeKey fail, possible reason - parameters mismatch (PUBLICKEY)");
    }
    return as_key(std::move(agreed));
  }

  Status refuse_foreign_private_key(std::string_view road, std::string_view kind) const {
    if (key_ == nullptr) {
      return traced(NTE_BAD_KEY_STATE, "Bad import key ({})", road);
    }
    return may_import() ? NTE_NOT_SUPPORTED : traced(NTE_PERM, "Import is not permitted ({})", kind);
  }

  Expected<KeyPairPtr> private_key() {
    if (is_foreign_key_pair(header_.algorithm) || is_one_of(header_.algorithm, {CALG_X25519_EPHEM, CALG_ECDH_EPHEM})) {
      return refuse_foreign_private_key("PRIVATEKEY", "PRIVATEKEY foreign");
    }
    if (is_short()) {
      return traced(NTE_BAD_ALGID, "Bad blob size (PRIVATEKEY)");
    }
    if (first_word_ != kKeyPairMagic) {
      return traced(NTE_BAD_DATA, "Bad magic (PRIVATEKEY)");
    }
    if (key_ == nullptr) {
      return NTE_BAD_KEY_STATE;
    }
    if (!may_import()) {
      return traced(NTE_PERM, "Import is not permitted (PRIVATEKEY GOST)");
    }
    if (!is_gost28147_export_key(key_->alg_id) && !is_one_of(key_->alg_id, {CALG_G28147, CALG_RUR_AGREEDKEY_DH})) {
      return traced(NTE_BAD_KEY, "Bad import key algid (PRIVATEKEY)");
    }
    if (!is_gost_key_pair(header_.algorithm)) {
      return traced(NTE_BAD_KEY, "Bad blob algid (PRIVATEKEY)");
    }
    return ImportPrivateKey(call_, container_, blob_, *as_session_key(key_), flags_);
  }

  Status check_base_key(std::string_view road, std::size_t shortest_blob) const {
    if (blob_.size() < shortest_blob) {
      return traced(NTE_BAD_DATA, "Bad blob size ({})", road);
    }
    return traced(key_ != nullptr && key_->kind == KeyKind::Owned ? ERROR_SUCCESS : NTE_BAD_KEY_STATE,
                  "Bad import key ({})", road);
  }

  std::uint32_t diversified_flags() const {
    if (!key_->permissions.has(KeyPermission::PassesOnExport)) {
      return flags_;
    }
    return (flags_ & ~CRYPT_EXPORTABLE) | (key_->permissions.has(KeyPermission::Export) ? CRYPT_EXPORTABLE : 0);
  }

  Expected<SessionKeyPtr> diversified_key() {
    RETURN_IF_FAILED(check_base_key("DIVERS", kGostBlobHeaderSize + sizeof(std::uint32_t)));
    const ALG_ID method = first_word_;
    if (method == CALG_ANSI_X963_KDF) {
      return CreateDiversKeyWithANSIX963KDF(call_, container_, blob_, *key_, diversified_flags());
    }
    if (method != CALG_RUR12_DIVERS && second_word_ != kDiversMagic) {
      return traced(NTE_BAD_DATA, "Bad magic (DIVERS)");
    }
    const bool fits = method == CALG_RUR12_DIVERS
                          ? is_gost_symmetric_key(header_.algorithm)
                          : is_one_of(method, {CALG_RUR_DIVERS, CALG_RIC_DIVERS}) && header_.algorithm == CALG_G28147;
    if (!fits) {
      return traced(NTE_BAD_ALGID, "Bad algid (DIVERS)");
    }
    if (!CheckExportImportLoadConstraints(*key_, method, 0, flags_)) {
      return traced(NTE_BAD_KEY, "Import key is exhausted (DIVERS)");
    }
    return CreateDiversKey(call_, container_, blob_, *key_, diversified_flags());
  }

  Expected<SessionKeyPtr> tree_key() {
    RETURN_IF_FAILED(check_base_key("KDF_TREE", kGostBlobHeaderSize));
    const ALG_ID method = first_word_;
    if (method == CALG_KDF_TREE_HMAC_SHA_256) {
      return CreateForeignDiversKey(call_, container_, blob_, *key_, diversified_flags());
    }
    if (method != CALG_KDF_TREE_GOSTR3411_2012_256) {
      return traced(NTE_BAD_ALGID, "Bad algid (KDF_TREE)");
    }
    if (second_word_ == 0) {
      return traced(NTE_BAD_DATA, "Bad iter number (KDF_TREE)");
    }
    return CreateDiversKey(call_, container_, blob_, *key_, diversified_flags());
  }

  CSP_CALL_CTX& call_;
  CRYPT_CONTAINER& container_;
  ByteView blob_;
  CRYPT_KEY* key_;
  std::uint32_t flags_;
  BLOBHEADER header_;
  std::uint32_t first_word_ = 0;  ///< The magic, or the method of a diversification.
  std::uint32_t second_word_ = 0;
};

}  // namespace

Expected<KeyPtr> ImportKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ByteView blob, CRYPT_KEY* import_key,
                           std::uint32_t flags) {
  return Import{call, container, blob, import_key, flags}.run();
}

}  // namespace krsdk::csp
