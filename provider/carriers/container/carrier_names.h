#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "provider/support/status.h"

// The ways to name a container, as text. Nothing here touches a carrier.

namespace krsdk::csp {

inline constexpr std::size_t kMaxContainerNameLength = 260;
inline constexpr std::size_t kMaxFolderNameLength = 260;
inline constexpr std::size_t kMaxMediaUniqueNameLength = 256;
inline constexpr std::size_t kMaxCarrierTypeLength = 255;
inline constexpr std::size_t kMaxReaderNameLength = 255;
/// With the type, the medium, the folder and the CRC, and a reader in front.
inline constexpr std::size_t kMaxUniqueNameLength = 846;

/// What is known, or asked, of a container's whereabouts. An empty text means that there is no such name.
struct CarrierNames {
  std::string reader;
  std::string carrier_type;
  std::string media_unique;
  std::string folder;
  std::string container;
  std::optional<std::uint16_t> crc;  ///< Of the container's name.
  bool reader_only = false;          ///< Stands for the carrier itself, without a container.
};

/// What an open looks for.
struct SearchPattern {
  CarrierNames names;
  /// The only reader to search when the name gives neither a reader nor a carrier type.
  std::string default_reader;
};

/// Parses `[\\.\reader\]` followed by `name`, `type\medium`, `type\medium\name` or `type\medium\folder\CRC`.
/// SCARD_E_CARD_UNSUPPORTED for a malformed name, NTE_BAD_KEYSET_PARAM for a part of the wrong length.
Expected<SearchPattern> search_pattern_create(std::string_view name);

/// `type\medium\folder\CRC`, or `type\medium\name` for a container without a folder.
Expected<std::string> make_unique_name(const CarrierNames& names);

/// `\\.\reader\name`, or `\\.\reader` for an empty name.
std::string make_fqcn_name(std::string_view reader, std::string_view name);

/// CRC-16/ARC of the lower-cased UTF-8 name.
std::uint16_t CRC16l(std::string_view name);

/// The CRC that earlier versions put into unique names. It is accepted, and never written.
std::uint16_t CRC16l_broken(std::string_view name);

/// A name read from a container's file, unless it is too long to be one.
std::optional<std::string> asn_get_container_name(std::string_view name);

}  // namespace krsdk::csp
