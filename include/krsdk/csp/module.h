#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <krsdk/csp/catalogue.h>
#include <krsdk/csp/errors.h>

// The interface of the provider's modules: readers, media drivers and random sources.
//
// A module is a table of functions. The configuration names it by a section, such as "\CONFIG\KeyDevices\TOKEN", and
// the provider looks for a function with C linkage and default visibility that is named after that section, in lower
// case, with "_reader_get_table", "_media_get_table" or "_rndm_get_table" appended.

namespace krsdk::csp {

/// `instance` is what the module gave out when it was registered or duplicated, and is used by one thread at a time.
/// `argument` points to the record that belongs to the function's code. The result is `ERROR_SUCCESS`,
/// `ERROR_NOT_SUPPORTED` for something that the module does not offer, or another error.
using ModuleFunction = std::uint32_t (*)(void* instance, void* argument);

struct ModuleFunctionEntry {
  std::uint32_t code;
  ModuleFunction function;
};

/// The entries are sorted by code and live as long as the process.
struct SUPSYS_FUNCTION_TABLE {
  std::span<const ModuleFunctionEntry> entries;
};

using ModuleTableFunction = const SUPSYS_FUNCTION_TABLE* (*)();

/// The functions of every kind of module, each with its record. Only the version and a nickname are required.
enum ModuleFunctionCode : std::uint32_t {
  SUPSYS_FUN_NICKNAME = 1,           ///< `ModuleName`
  SUPSYS_FUN_NAME = 2,               ///< `TextBuffer`
  SUPSYS_FUN_INSTANCE = 5,           ///< `const Catalogue*`, out
  SUPSYS_FUN_CONTEXT_DUP = 6,        ///< `void*`, out: the copy's instance. Without it, copies share the instance.
  SUPSYS_FUN_CONTEXT_FREE = 7,       ///< Ends a copy. Null, or an `int` 1 for a copy that only watched a group.
  SUPSYS_FUN_IDS = 8,                ///< `std::span<const TextIdRow>`, out
  SUPSYS_FUN_ICONS = 9,              ///< `IconRequest`
  SUPSYS_FUN_COMPANY = 11,           ///< `TextBuffer`
  SUPSYS_FUN_FLAGS = 12,             ///< `FlagsRequest`
  SUPSYS_FUN_CALL = 13,              ///< `DispatchRequest`. If present, it receives every call.
  SUPSYS_FUN_GROUP_ENUM_OPEN = 14,   ///< `GroupEnumeration`
  SUPSYS_FUN_GROUP_ENUM_NEXT = 15,   ///< `GroupEnumeration`. Any error ends the enumeration.
  SUPSYS_FUN_GROUP_ENUM_CLOSE = 16,  ///< `GroupEnumeration`
  SUPSYS_FUN_GROUP_NICKNAME = 17,    ///< `ModuleName`
  SUPSYS_FUN_VERSIONSUPPORT = 18,    ///< `ModuleVersion`, out
  SUPSYS_FUN_APPLET_TERM = 20,       ///< `ModuleName`
  SUPSYS_FUN_REGISTER = 4096,        ///< `RegisterRequest`
  SUPSYS_FUN_UNREGISTER = 4097,      ///< Ends the registered instance. An `int` 1.
  SUPSYS_FUN_CONNECT_VALID = 4103,   ///< `ConnectRequest`
  SUPSYS_FUN_CONNECT = 4104,         ///< `ConnectRequest`
  SUPSYS_FUN_DISCONNECT = 4105,      ///< Null.
  SUPSYS_FUN_DISABLE = 4106,         ///< `ConnectRequest`
};

/// Text from the module. `length` comes in as the capacity, beyond which there is room for a zero, and goes out as the
/// length of the text. A null pointer asks for the length alone; too small a capacity is `ERROR_MORE_DATA`.
struct TextBuffer {
  std::size_t length;
  char* text;
};

inline constexpr std::size_t kMaxModuleNameLength = 255;

/// Receives a zero-terminated name.
using ModuleName = std::array<char, kMaxModuleNameLength + 1>;

/// A module is accepted if its major number is not below the provider's.
struct ModuleVersion {
  std::uint32_t major;
  std::uint32_t minor;
};

inline constexpr ModuleVersion kModuleVersion{3, 0};

struct RegisterRequest {
  void* instance;         ///< Out.
  std::string_view item;  ///< The item of a group that this connection stands for, if it is one.
  std::string_view path;  ///< The connection's section of the configuration.
};

struct ConnectRequest {
  std::string_view name;
  std::int32_t port;  ///< 16 to 19 for "COM1" to "COM4", 32 to 35 for "LPT1" to "LPT4", else 0.
};

struct DispatchRequest {
  std::uint32_t code;
  ModuleFunction function;  ///< Null if the table lacks the code.
  void* argument;
};

enum class FlagGroup : std::uint64_t {
  General = 0,
  Connection = 1,
  ReaderFeatures = 0x3000,
};

/// The bit of `FlagGroup::Connection` that marks a group which finds its connections by itself.
inline constexpr unsigned kPlugAndPlayFlag = 5;

/// Bits count from the most significant one of the first byte. The module answers from what it knows, without waiting
/// for a card, a person or another process: a list asks while it holds a lock that a fork of the host waits for.
struct FlagsRequest {
  FlagGroup group;
  std::size_t count;   ///< In: the capacity in bits. Out: how many bits the module knows.
  std::uint8_t* bits;  ///< Zeroed, or null.
};

/// A text is named by a table and an index; its number in the catalogue is `first_id` plus the index.
enum class TextTable : std::uint64_t {
  Names = 0,
  Private = 1,
  Title = 2,
  Messages = 3,
  Properties = 4,
  Setup = 6,
  Icons = 7,
  Carrier = 1024,
};

struct TextIdRow {
  TextTable table;
  std::uint32_t first_id;
  std::size_t count;
};

inline constexpr std::size_t kModuleIconCount = 5;

struct ModuleImage {
  std::uint32_t kind;
  std::uint32_t variant;
  ByteView bytes;
};

struct IconRequest {
  std::size_t index;                    ///< Below `kModuleIconCount`.
  std::span<const ModuleImage> images;  ///< Out: the forms of that icon. They must last until the instance's next call.
};

/// A walk over the items of a group module, which has a table function of its own, named with "_get_group_table".
struct GroupEnumeration {
  std::size_t item_size;  ///< Set at the opening: the length of the longest item.
  char* item;             ///< Receives each item, zero-terminated. Null at the opening.
  void* state;            ///< The module's own.
  /// A checksum of the items, by which a refresh knows that nothing has changed. The module updates it at the opening
  /// by calling `update_mark` with zero-terminated names, of which the last is empty.
  std::uint16_t mark;
  void (*update_mark)(const char* names, std::uint16_t* mark);
};

}  // namespace krsdk::csp
