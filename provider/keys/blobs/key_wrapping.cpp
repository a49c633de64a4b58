#include "provider/keys/blobs/key_wrapping.h"

#include "provider/algorithms/kdf.h"
#include "provider/keys/session/key_load.h"
#include "provider/keys/session/session_algorithms.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

using algorithms::BlockCipher;

SecretBytes diversified(const BlockCipher& kek, ByteView ukm, KekDiversification diversification) {
  return diversification == KekDiversification::Kdf2012 ? algorithms::kdf_256(kek.key(), algorithms::kKeyWrapLabel, ukm)
                                                        : algorithms::diversify_kek(*kek.spec().sbox, kek.key(), ukm);
}

SecretBytes decrypted(const BlockCipher& kek, ByteView blocks) {
  SecretBytes plain{blocks};
  kek.decrypt(plain.mutableView());
  return plain;
}

/// The bytes that a wrap runs through the KEK itself; nothing for an algorithm that is no wrap.
std::optional<std::size_t> wrap_load(ALG_ID wrap, std::size_t length, std::uint32_t flags) {
  const SessionAlgorithm* row = find_session_algorithm(wrap);
  const std::size_t block = row != nullptr ? row->block_size() : 0;
  if (is_one_of(wrap, {CALG_RUR12_EXPORT, CALG_RIC_DIVERS, CALG_RUR12_DIVERS})) {
    return 0;
  }
  if (is_one_of(wrap, {CALG_RUR_EXPORT, CALG_RUR_DIVERS})) {
    return algorithms::kGostKeySize;
  }
  if (is_one_of(wrap, {CALG_SIMPLE_EXPORT, CALG_RUR_AGREEDKEY_DH})) {
    return 2 * length;
  }
  if (is_ecb_export_key(wrap)) {
    return 2 * length + block;
  }
  if (is_kexp15_key(wrap)) {
    return length + block;
  }
  if (is_mgm_export_key(wrap)) {
    return (flags & CRYPT_NO_TAG) != 0 ? length + block : 2 * length + 4 * block;
  }
  return std::nullopt;
}

}  // namespace

Bytes export_ukm(const CRYPT_SESSION_KEY& kek) {
  Bytes ukm = is_ecb_export_key(kek.alg_id) ? Bytes{} : kek.state.iv;
  ukm.resize(algorithms::kUkmSize);
  return ukm;
}

Expected<BlobWrappingKey> prepare_wrapping_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                               const CRYPT_SESSION_KEY& kek, WrapDirection direction, ByteView ukm,
                                               KekDiversification diversification) {
  const CRYPT_CIPHER_STATE& state = kek.state;
  const CRYPT_KEY_MATERIAL* material =
      state.agreement && direction == WrapDirection::Import ? &state.agreement->import_key : &state.material;
  CRYPT_KEY_MATERIAL agreed;
  if (awaits_agreement(state, direction)) {
    // An agreement may take a longer UKM than a blob has room for. Both sides have then set the rest in their IVs.
    Bytes agreement_ukm = state.iv;
    std::copy_n(ukm.begin(), std::min(ukm.size(), agreement_ukm.size()), agreement_ukm.begin());
    ASSIGN_OR_RETURN(agreed, PrepareExchangeECCDHKey(call, container, *state.agreement, agreement_ukm));
    material = &agreed;
  }
  ASSIGN_OR_RETURN(BlockCipher cipher, keyed_cipher(state, *material));
  if (diversification != KekDiversification::None) {
    cipher = BlockCipher{cipher.spec(), diversified(cipher, ukm, diversification).view()};
  }
  return BlobWrappingKey{std::move(cipher), toBytes(ukm), direction, std::move(agreed)};
}

void keep_wrapping_key(CRYPT_SESSION_KEY& kek, const BlobWrappingKey& key) {
  if (!key.agreed.empty()) {
    keep_agreed_key(kek.state, key.direction, key.agreed);
  }
}

Expected<Bytes> ExportKeyMaterial(const BlobWrappingKey& key, const CRYPT_KEY_MATERIAL& material) {
  if (material.size() % key.cipher.block_size() != 0) {
    return NTE_BAD_DATA;
  }
  ASSIGN_OR_RETURN(const SecretBytes secret, DemaskKeyMaterial(material));
  return algorithms::wrap_key(key.cipher, key.ukm, secret.view());
}

Expected<CRYPT_KEY_MATERIAL> ImportKeyMaterial(CSP_CALL_CTX& call, CRYPT_PRSG& generator, const BlobWrappingKey& key,
                                               ByteView wrapped, WrapCheck check) {
  const std::size_t mac_size = algorithms::wrap_mac_size(key.cipher.spec());
  if (wrapped.size() % key.cipher.block_size() != mac_size) {
    return NTE_BAD_DATA;
  }
  const std::optional<SecretBytes> secret = check == WrapCheck::Mac
                                                ? algorithms::unwrap_key(key.cipher, key.ukm, wrapped)
                                                : decrypted(key.cipher, wrapped.first(wrapped.size() - mac_size));
  if (!secret) {
    return traced(NTE_BAD_DATA, "IMIT mismatch");
  }
  return CreateKeyMaterial(call, generator, secret->view(), MaskKind::ADD32);
}

Expected<CRYPT_KEY_MATERIAL> ImportUserKeyMaterial(const BlobWrappingKey& key, ByteView value, ByteView mask,
                                                   ByteView mac, ByteView order) {
  if (value.size() != order.size() || mask.size() != order.size()) {
    return NTE_BAD_DATA;
  }
  CRYPT_KEY_MATERIAL material{MaskKind::MULGFQ, decrypted(key.cipher, value), decrypted(key.cipher, mask), order};
  const Expected<Bytes> rewrapped = ExportKeyMaterial(key, material);
  if (rewrapped.failed() || !constantTimeEqual(ByteView{*rewrapped}.subspan(value.size()), mac)) {
    return traced(NTE_BAD_DATA, "IMIT mismatch");
  }
  return material;
}

bool CheckExportImportLoadConstraints(CRYPT_KEY& kek, ALG_ID wrap, std::size_t length, std::uint32_t flags) {
  CRYPT_SESSION_KEY* session = as_session_key(&kek);
  if (session == nullptr || (kek.alg_id != CALG_G28147 && !is_key_encryption_key(kek.alg_id))) {
    return true;
  }
  const std::optional<std::size_t> load = wrap_load(wrap, length, flags);
  const BlockCost cost = is_mgm_export_key(kek.alg_id) ? BlockCost::Double : BlockCost::Single;
  return load && (*load == 0 || charge_key_load(session->state, *load, cost).ok());
}

std::size_t wrapped_length(ALG_ID algorithm, std::size_t key_length, const CRYPT_KEY& kek, std::uint32_t blob_type) {
  if (algorithm != CALG_GOST_GENERIC_SECRET) {
    return blob_type == OPAQUEKEYBLOB ? 2 * key_length : key_length;
  }
  const bool counts_padding =
      is_one_of(kek.alg_id, {CALG_SIMPLE_EXPORT, CALG_RUR_AGREEDKEY_DH}) || is_ecb_export_key(kek.alg_id);
  const std::size_t reach = key_length + kek.block_length - (counts_padding ? 0 : 1);
  return reach - reach % kek.block_length;
}

bool wrap_changes_kek(const CRYPT_SESSION_KEY& kek, WrapDirection direction) {
  return is_gost3412_export_key(kek.alg_id) || awaits_agreement(kek.state, direction);
}

bool is_wrappable_session_key(ALG_ID algorithm) {
  return is_gost_symmetric_key(algorithm) || algorithm == CALG_SYMMETRIC_512 || is_uec_key(algorithm);
}

}  // namespace krsdk::csp
