#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <krsdk/csp/algorithms.h>
#include <krsdk/csp/constants.h>
#include <krsdk/flags.h>

#include "provider/core/key_algorithms.h"

namespace krsdk::csp {

struct StoredKdfTree;

/// The bits of a key's permission word, which `KP_PERMISSIONS` reads.
enum class KeyPermission : std::uint32_t {
  Encrypt = CRYPT_ENCRYPT,
  Decrypt = CRYPT_DECRYPT,
  Export = CRYPT_EXPORT,
  Read = CRYPT_READ,
  Write = CRYPT_WRITE,
  Mac = CRYPT_MAC,
  ExportKey = CRYPT_EXPORT_KEY,
  ImportKey = CRYPT_IMPORT_KEY,
  Archive = CRYPT_ARCHIVE,
  Imported = 0x200,
  Pregenerated = 0x400,  ///< It has no material yet, and is never exportable.
  OnCarrier = 0x800,     ///< Its secret is still to be loaded: see `CompleteUserKey`.
  CountedExports = 0x2000,
  ExportsSpent = 0x4000,
  Agreement = 0x10000,
  Stored = 0x20000,
  PointGenerationMode = 0xC0000,
  PassesOnExport = 0x400000,  ///< Keys diversified from it are exportable exactly if it is.
  DerivedFromHash = 0x800000,
  RestrictedExport = 0x1000000,  ///< A foreign key that may leave only for an attested recipient.
};

/// What a new key may do. `CRYPT_EXPORTABLE` adds `Export`.
inline constexpr Flags<KeyPermission> kDefaultPermissions{
    KeyPermission::Encrypt, KeyPermission::Decrypt,   KeyPermission::Read,     KeyPermission::Write,
    KeyPermission::Mac,     KeyPermission::ExportKey, KeyPermission::ImportKey};

enum class KeyKind {
  Owned = 1,       ///< The provider has its secret.
  PublicOnly = 2,  ///< The public half of somebody's key pair.
};

/// What session keys and key pairs have in common. Whoever makes a key returns it; the entry layer gives it a handle.
struct CRYPT_KEY {
  CRYPT_KEY() = default;
  virtual ~CRYPT_KEY() = default;

  KeyKind kind = KeyKind::Owned;
  ALG_ID alg_id = 0;
  Flags<KeyPermission> permissions = kDefaultPermissions;
  std::size_t block_length = 0;  ///< In bytes.
  std::size_t key_length = 0;    ///< In bytes.
  KeySpec slot = KeySpec::None;
  /// The tree that keys were last derived from it by, for a short blob to continue.
  std::shared_ptr<const StoredKdfTree> kdf_tree;

 protected:
  CRYPT_KEY(const CRYPT_KEY&) = default;
  CRYPT_KEY& operator=(const CRYPT_KEY&) = default;
};

using KeyPtr = std::unique_ptr<CRYPT_KEY>;

}  // namespace krsdk::csp
