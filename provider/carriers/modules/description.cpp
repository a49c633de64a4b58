#include "provider/carriers/modules/description.h"

#include <climits>
#include <cstring>

#include <fmt/core.h>

#include "provider/carriers/modules/list.h"
#include "provider/carriers/modules/module_kit.h"
#include "provider/support/config.h"
#include "provider/support/resources.h"

namespace krsdk::csp {
namespace {

constexpr std::string_view kDefaultCompany = "RaredeRur";
constexpr unsigned kMaxFlagNumber = 62;

/// One white pixel, as a portable bitmap.
constexpr std::string_view kPlaceholderImage = "P1\n1 1\n0\n";

constexpr auto supsys_ids_base_items = std::to_array<TextIdRow>({
    {TextTable::Names, 4096, 6},
    {TextTable::Private, 4352, 3839},
    {TextTable::Title, 4096, 1},
    {TextTable::Messages, 8192, 12287},
    {TextTable::Properties, 12288, 60},
    {TextTable::Setup, 16384, 3},
    {TextTable::Icons, 4128, 5},
});

constexpr Catalogue kEmptyCatalogue{};

template <typename T>
bool is_missing(const Expected<T>& answer) {
  return answer.status() == ERROR_NOT_SUPPORTED;
}

Expected<std::string> from_catalogue(const Expected<std::string_view>& text) {
  if (text.status() == ERROR_RESOURCE_NOT_PRESENT) {
    return ERROR_NOT_SUPPORTED;
  }
  RETURN_IF_FAILED(text);
  return std::string{*text};
}

Expected<std::string> with_connection(Expected<std::string> name, std::string_view separator,
                                      std::string_view connection) {
  if (name.ok() && !connection.empty()) {
    name->append(separator).append(connection);
  }
  return name;
}

Expected<Icon> catalogue_icon(const SUPSYS_CONTEXT& context, std::size_t index) {
  ASSIGN_OR_RETURN(const Catalogue* catalogue, supsys_get_instance(context));
  const auto id = supsys_get_ids(context, {TextTable::Icons, index});
  const ByteView placeholder = asBytes(kPlaceholderImage);
  const ByteView image = id.ok() ? support_resource_icon(*catalogue, *id).value_or(placeholder) : placeholder;
  return Icon{{.bytes = toBytes(image)}};
}

Expected<Icon> load_icon(const SUPSYS_CONTEXT& context, std::size_t index) {
  IconRequest request{index, {}};
  const Status answer = supsys_call(context, SUPSYS_FUN_ICONS, &request);
  if (answer == ERROR_NOT_SUPPORTED) {
    return catalogue_icon(context, index);
  }
  RETURN_IF_FAILED(answer);
  Icon icon;
  for (const ModuleImage& image : request.images) {
    icon.push_back({image.kind, image.variant, toBytes(image.bytes)});
  }
  return icon;
}

}  // namespace

Expected<std::string> supsys_nickname(const SUPSYS_CONTEXT& context) {
  return supsys_get_string_from_module(context, SUPSYS_FUN_NICKNAME, kNicknameText);
}

Expected<std::string> supsys_name(const SUPSYS_CONTEXT& context) {
  if (auto name = supsys_call_for_text(context, SUPSYS_FUN_NAME); !is_missing(name)) {
    return name;
  }
  const bool is_group = supsys_flag(context, FlagGroup::Connection, kPlugAndPlayFlag).value_or(false);
  auto name = supsys_get_string(context, is_group ? kGroupNameText : kNameText);
  return is_missing(name) ? supsys_nickname(context) : name;
}

Expected<std::string> supsys_register_name(const SUPSYS_CONTEXT& context) {
  if (context.registered_name) {
    return *context.registered_name;
  }
  return supsys_default_register_name(context, context.connection);
}

Expected<std::string> supsys_default_register_name(const SUPSYS_CONTEXT& context, std::string_view connection) {
  return with_connection(supsys_name(context), ", ", connection);
}

Expected<std::string> support_default_internal_register_name(const SUPSYS_CONTEXT& context,
                                                             std::string_view connection) {
  return with_connection(supsys_nickname(context), "_", connection);
}

Expected<std::string> supsys_applet_term(const SUPSYS_CONTEXT& context) {
  return supsys_get_string_from_module(context, SUPSYS_FUN_APPLET_TERM, kAppletTermText);
}

Expected<std::string> supsys_company(const SUPSYS_CONTEXT& context) {
  ASSIGN_OR_RETURN(const std::string nickname, supsys_nickname(context));
  auto company = support_registry_get_string(fmt::format(R"({}\{}\Producer)", kMediaSection, nickname));
  if (company.status() == ERROR_FILE_NOT_FOUND) {
    company = supsys_call_for_text(context, SUPSYS_FUN_COMPANY);
  }
  if (is_missing(company)) {
    ASSIGN_OR_RETURN(const Catalogue* catalogue, supsys_get_instance(context));
    company = from_catalogue(support_resource_company(*catalogue));
  }
  if (is_missing(company)) {
    return std::string{kDefaultCompany};
  }
  return company;
}

Expected<std::uint32_t> supsys_get_ids(const SUPSYS_CONTEXT& context, TextName text) {
  using Rows = std::span<const TextIdRow>;
  Rows own;
  RETURN_IF_FAILED(optional_answer(supsys_call(context, SUPSYS_FUN_IDS, &own)));
  for (const Rows rows : {own, context.owner ? context.owner->kind().ids : Rows{}, Rows{supsys_ids_base_items}}) {
    for (const TextIdRow& row : rows) {
      if (row.table == text.table && text.index < row.count) {
        return static_cast<std::uint32_t>(row.first_id + text.index);
      }
    }
  }
  return ERROR_NOT_SUPPORTED;
}

Expected<const Catalogue*> supsys_get_instance(const SUPSYS_CONTEXT& context) {
  const Catalogue* catalogue = nullptr;
  RETURN_IF_FAILED(optional_answer(supsys_call(context, SUPSYS_FUN_INSTANCE, &catalogue)));
  return catalogue != nullptr ? catalogue : &kEmptyCatalogue;
}

Expected<std::string> supsys_get_string(const SUPSYS_CONTEXT& context, TextName text) {
  ASSIGN_OR_RETURN(const std::uint32_t id, supsys_get_ids(context, text));
  ASSIGN_OR_RETURN(const Catalogue* catalogue, supsys_get_instance(context));
  return from_catalogue(text.identifies ? support_resource_name(*catalogue, id)
                                        : support_resource_string(*catalogue, id));
}

Expected<std::string> supsys_get_string_from_module(const SUPSYS_CONTEXT& context, std::uint32_t code, TextName text) {
  ModuleName name{};
  const Status answer = supsys_call(context, code, &name);
  if (answer == ERROR_NOT_SUPPORTED) {
    return supsys_get_string(context, text);
  }
  RETURN_IF_FAILED(answer);
  return std::string{name.data(), ::strnlen(name.data(), kMaxModuleNameLength)};
}

Expected<std::array<Icon, kModuleIconCount>> supsys_icons(const SUPSYS_CONTEXT& context) {
  std::array<Icon, kModuleIconCount> icons;
  for (std::size_t index = 0; index < icons.size(); ++index) {
    ASSIGN_OR_RETURN(icons[index], load_icon(context, index));
  }
  return icons;
}

Expected<std::vector<bool>> supsys_flags(const SUPSYS_CONTEXT& context, FlagGroup group, std::size_t count) {
  Bytes bits((count + CHAR_BIT - 1) / CHAR_BIT);
  FlagsRequest request{group, count, bits.data()};
  const Status answer = supsys_call(context, SUPSYS_FUN_FLAGS, &request);
  RETURN_IF_FAILED(optional_answer(answer));
  std::vector<bool> flags(answer.ok() ? std::min(count, request.count) : 0);
  for (std::size_t number = 0; number < flags.size(); ++number) {
    flags[number] = (bits[number / CHAR_BIT] & flag_mask(number)) != 0;
  }
  return flags;
}

Expected<bool> supsys_flag(const SUPSYS_CONTEXT& context, FlagGroup group, unsigned number) {
  if (number > kMaxFlagNumber) {
    return NTE_FAIL;
  }
  ASSIGN_OR_RETURN(const std::vector<bool> flags, supsys_flags(context, group, number + 1));
  return number < flags.size() && flags[number];
}

}  // namespace krsdk::csp
