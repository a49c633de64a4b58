#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "provider/containers/format/header_schema.h"
#include "provider/containers/format/key_files.h"
#include "provider/containers/load/carrier_key.h"
#include "provider/containers/write/protection.h"

namespace krsdk::csp {

// Header generations.
inline constexpr std::uint32_t kUnnamedHeaderVersion = 0;  ///< A signed header that names no format.
inline constexpr std::uint32_t kObsoleteHeaderVersion = 1;
inline constexpr std::uint32_t kClassicHeaderVersion = 2;  ///< `GostKeyContainer`, under a MAC.
inline constexpr std::uint32_t kSignedHeaderVersion = 4;   ///< `CspKeyHeader`.

inline constexpr std::size_t kPasswordSaltSize = 8;
inline constexpr std::size_t kPartIdentifierSize = 8;

/// What opens the keys of a software container.
enum class ContainerKind : std::uint32_t {
  None = 0,
  Password = 1,             ///< Its password, which may be empty.
  EncryptionContainer = 2,  ///< The exchange key of another container.
  Split = 3,                ///< Enough of the parts that its header lists.
  VirtualSplit = 4,         ///< The same, where the parts also carry the header.
};

constexpr bool is_split(ContainerKind kind) {
  return kind == ContainerKind::Split || kind == ContainerKind::VirtualSplit;
}

constexpr KeyFileCopy other_copy(KeyFileCopy copy) {
  return copy == KeyFileCopy::First ? KeyFileCopy::Mirror : KeyFileCopy::First;
}

/// What a container's files say: as it was read, or as a write plan wants it.
struct ContainerContent {
  std::uint32_t header_version = kClassicHeaderVersion;
  std::uint32_t level = kDefaultSecurityLevel;
  LPCRYPT_PARAMS cipher_params = nullptr;
  LPCRYPT_PARAMS hash_params = nullptr;
  KeySlots keys;
  Extensions extensions;

  bool mirrored = false;            ///< There is a second copy of the key files.
  bool password_protected = false;  ///< The password is not empty.
  bool forced_gost = false;         ///< A foreign key is kept in the GOST forms.
  ContainerKind kind = ContainerKind::None;
  Protection protection;
  Bytes password_check;
  Bytes salt;

  /// Split keys.
  std::optional<GostKeyPartInfo> part_info;
  Bytes part_identifier;

  /// From the mask file: for the container that stands in for the password, and for the encryption carrier.
  CspPrivateMasksEncV2Params auth_container_params;
  CspPrivateMasksEncV2Params encryption_carrier_params;
};

/// What an open container knows of its files.
struct ContainerDescription : ContainerContent {
  std::string auth_container_name;  ///< Of `ContainerKind::EncryptionContainer`.
  std::optional<std::string> encryption_carrier_name;
  /// The header file as it was last read or written. Empty if there is none.
  Bytes header_image;
  /// The copy that the keys were last loaded from. A rewrite leaves it alone until the other one is complete.
  KeyFileCopy good_copy = KeyFileCopy::First;
};

/// The outcome of reading a header.
struct FKCKCRead : ContainerDescription {
  std::string name;  ///< Only the header of a functional carrier has one.
};

}  // namespace krsdk::csp
