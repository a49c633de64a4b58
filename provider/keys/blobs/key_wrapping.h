#pragma once

#include "provider/algorithms/key_wrap.h"
#include "provider/keys/session/agreement.h"

// What all wrapped blobs share. A key-encryption key (KEK) is never changed by a wrap: a copy of it is diversified.

namespace krsdk::csp {

/// What an imported session key may do.
inline constexpr Flags<KeyPermission> kImportedPermissions = kDefaultPermissions | KeyPermission::Imported;

enum class KekDiversification {
  None,
  Rfc4357,  ///< Section 6.5.
  Kdf2012,  ///< RFC 7836, section 4.6.
};

/// A KEK made ready for one blob.
struct BlobWrappingKey {
  algorithms::BlockCipher cipher;
  Bytes ukm;
  WrapDirection direction;
  /// The KEK that was agreed for this blob, if it had to be.
  CRYPT_KEY_MATERIAL agreed;
};

/// The UKM with which a KEK exports: the start of its IV.
Bytes export_ukm(const CRYPT_SESSION_KEY& kek);

Expected<BlobWrappingKey> prepare_wrapping_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                               const CRYPT_SESSION_KEY& kek, WrapDirection direction, ByteView ukm,
                                               KekDiversification diversification);

/// Lets `kek` keep what was agreed. Only for a blob that was accepted: a damaged UKM must not stick.
void keep_wrapping_key(CRYPT_SESSION_KEY& kek, const BlobWrappingKey& key);

/// The key in ECB, and then its MAC. `NTE_BAD_DATA` unless it is whole blocks.
Expected<Bytes> ExportKeyMaterial(const BlobWrappingKey& key, const CRYPT_KEY_MATERIAL& material);

enum class WrapCheck {
  Mac,
  CheckValue,  ///< The bytes in place of the MAC are for the caller to check.
};

/// The reverse. `NTE_BAD_DATA` for a wrong length or MAC.
Expected<CRYPT_KEY_MATERIAL> ImportKeyMaterial(CSP_CALL_CTX& call, CRYPT_PRSG& generator, const BlobWrappingKey& key,
                                               ByteView wrapped, WrapCheck check = WrapCheck::Mac);

/// A private key that was wrapped as its value and its `MULGFQ` mask, with the MAC of the plain key.
Expected<CRYPT_KEY_MATERIAL> ImportUserKeyMaterial(const BlobWrappingKey& key, ByteView value, ByteView mask,
                                                   ByteView mac, ByteView order);

/// Charges `kek` for a wrap of `length` bytes in the manner of `wrap`, and tells whether it could still bear that.
bool CheckExportImportLoadConstraints(CRYPT_KEY& kek, ALG_ID wrap, std::size_t length, std::uint32_t flags);

/// How much of a KEK's load the session key in a blob stands for.
std::size_t wrapped_length(ALG_ID algorithm, std::size_t key_length, const CRYPT_KEY& kek, std::uint32_t blob_type);

/// Whether a wrap could not leave `kek` untouched, as `CRYPT_NOKEYWLOCK` promises.
bool wrap_changes_kek(const CRYPT_SESSION_KEY& kek, WrapDirection direction);

/// The algorithms whose keys travel in a SIMPLEBLOB.
bool is_wrappable_session_key(ALG_ID algorithm);

}  // namespace krsdk::csp
