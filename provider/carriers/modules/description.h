#pragma once

#include <array>
#include <string>
#include <vector>

#include "provider/carriers/modules/context.h"

// What a module says about itself. Where it has no function for a text, its catalogue is asked; a text that is in
// neither is `ERROR_NOT_SUPPORTED`.

namespace krsdk::csp {

/// Holds the media drivers, and for any module what is known of its carriers.
inline constexpr std::string_view kMediaSection = R"(\CONFIG\KeyCarriers)";

struct TextName {
  TextTable table;
  std::size_t index;
  /// Whether the rest of the system knows the module by the text, which a catalogue file then does not change.
  bool identifies = false;
};

inline constexpr TextName kNameText{TextTable::Names, 0, true};
inline constexpr TextName kNicknameText{TextTable::Names, 1, true};
inline constexpr TextName kGroupNicknameText{TextTable::Names, 4, true};
inline constexpr TextName kGroupNameText{TextTable::Names, 5, true};
inline constexpr TextName kAppletTermText{TextTable::Names, 6};
inline constexpr TextName kCarrierTypeText{TextTable::Carrier, 2, true};

/// The short name by which the configuration knows the module.
Expected<std::string> supsys_nickname(const SUPSYS_CONTEXT& context);
Expected<std::string> supsys_name(const SUPSYS_CONTEXT& context);
/// The name of this connection: the configured one, else the default one.
Expected<std::string> supsys_register_name(const SUPSYS_CONTEXT& context);
/// "name, connection"
Expected<std::string> supsys_default_register_name(const SUPSYS_CONTEXT& context, std::string_view connection);
/// "nickname_connection"
Expected<std::string> support_default_internal_register_name(const SUPSYS_CONTEXT& context,
                                                             std::string_view connection);
Expected<std::string> supsys_applet_term(const SUPSYS_CONTEXT& context);
Expected<std::string> supsys_company(const SUPSYS_CONTEXT& context);

/// The number of a text in the catalogue, by the rows of the module, of its list's owner, or the built-in ones.
Expected<std::uint32_t> supsys_get_ids(const SUPSYS_CONTEXT& context, TextName text);
Expected<const Catalogue*> supsys_get_instance(const SUPSYS_CONTEXT& context);
Expected<std::string> supsys_get_string(const SUPSYS_CONTEXT& context, TextName text);
/// The answer to `code`, whose record is a `ModuleName`, else the catalogue's text.
Expected<std::string> supsys_get_string_from_module(const SUPSYS_CONTEXT& context, std::uint32_t code, TextName text);

struct IconImage {
  std::uint32_t kind = 0;
  std::uint32_t variant = 0;
  Bytes bytes;
};

/// One picture in all its forms.
using Icon = std::vector<IconImage>;

/// An icon that neither the module nor its catalogue has is a plain placeholder.
Expected<std::array<Icon, kModuleIconCount>> supsys_icons(const SUPSYS_CONTEXT& context);

/// As many of the first `count` flags as the module knows; none if it has no flags.
Expected<std::vector<bool>> supsys_flags(const SUPSYS_CONTEXT& context, FlagGroup group, std::size_t count);
/// A flag that the module does not know is clear.
Expected<bool> supsys_flag(const SUPSYS_CONTEXT& context, FlagGroup group, unsigned number);

}  // namespace krsdk::csp
