#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "provider/carriers/container/current_params.h"
#include "provider/support/output_buffer.h"

// Listing readers and containers. What cannot be reached is skipped.
//
// The `kcar_..._next` functions write one entry, and give `ERROR_NO_MORE_ITEMS` at the end. A size query and a short
// buffer are both told the length of the longest possible entry. An entry that a short buffer cannot hold stays the
// next one; a buffer of no length passes over it.

namespace krsdk::csp {

enum class ReaderEnumFlag : std::uint32_t {
  First = CRYPT_FIRST,
  Next = CRYPT_NEXT,
  Media = 0x20,        ///< One entry for each applet, with the name of the medium.
  Connectable = 0x40,  ///< Only readers with a carrier in them.
};

inline constexpr std::uint32_t kMaxReaderEntryLength = 298;

class ReaderEnumeration;

/// `NTE_BAD_FLAGS` for any other flag.
Expected<std::shared_ptr<ReaderEnumeration>> kcar_enum_readers_open(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                                    Flags<ReaderEnumFlag> flags);

/// The reader's registered name, its current name, with `Media` the medium, each terminated; then one byte of carrier
/// flags.
Status kcar_enum_readers_next(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ReaderEnumeration& enumeration,
                              const OutputBuffer& output);

enum class ContainerEnumFlag : std::uint32_t {
  Unique = 0x008,  ///< The unique name comes before the plain one.
  FullyQualified = 0x010,
  Machine = 0x020,
  FilterByProviderType = 0x100,  ///< Unless the configuration decides.
  Information = 0x400,           ///< Two bytes about the container follow its names.
};

struct ContainerEntry {
  std::string formatted_name;  ///< As the flags ask.
  CarrierNames names;
  std::array<std::uint8_t, 2> information{};
};

class ContainerEnumeration;

/// Walks every reader, or only the reader of the context's container, if it has one.
Expected<std::shared_ptr<ContainerEnumeration>> kcar_enum_containers_open(CSP_CALL_CTX& call,
                                                                          CRYPT_CONTAINER& container,
                                                                          Flags<ContainerEnumFlag> flags);
/// Walks every reader that `filter` wants.
Expected<std::shared_ptr<ContainerEnumeration>> ins_kcar_enum_containers_open(CSP_CALL_CTX& call,
                                                                              Flags<ContainerEnumFlag> flags,
                                                                              ModuleFilter filter);

/// Nothing at the end.
std::optional<ContainerEntry> next_container(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                             ContainerEnumeration& enumeration);
Status kcar_enum_containers_next(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ContainerEnumeration& enumeration,
                                 const OutputBuffer& output);

std::uint32_t kcar_enum_containers_get_maxlen(Flags<ContainerEnumFlag> flags);
Flags<ContainerEnumFlag> kcar_enum_containers_get_flags(const ContainerEnumeration& enumeration);
void kcar_enum_containers_set_flag(ContainerEnumeration& enumeration, Flags<ContainerEnumFlag> flag);

}  // namespace krsdk::csp
