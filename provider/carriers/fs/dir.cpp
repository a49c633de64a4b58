#include <algorithm>

#include <fmt/core.h>

#include "provider/carriers/fs/reader_table.h"
#include "provider/carriers/fs/readers.h"
#include "provider/support/config.h"

namespace krsdk::csp {
namespace {

constexpr std::string_view kItemsKey = R"(\config\KeyDevices\DIR\PNP DIR\Default\Items)";
constexpr std::string_view kCheckModeKey = R"(\config\KeyDevices\DIR\PNP DIR\Default\CheckMode)";

/// Configured as "name(unique id)=path".
struct ListedDirectory {
  std::string name;
  std::string unique;
  std::string path;
};

std::string without_padding(std::string_view text) {
  constexpr std::string_view kPadding = "\n *;?";
  text.remove_prefix(std::min(text.find_first_not_of(kPadding), text.size()));
  return std::string{text.substr(0, text.find_last_not_of(kPadding) + 1)};
}

Expected<ListedDirectory> parse_item(std::string_view text) {
  const std::size_t open = text.find('(');
  const std::size_t close = text.find(')');
  const std::size_t equals = text.find('=');
  if (open >= close || close >= equals || equals == std::string_view::npos) {
    return ERROR_NO_MORE_ITEMS;
  }
  ListedDirectory item{without_padding(text.substr(0, open)), without_padding(text.substr(open + 1, close - open - 1)),
                       without_padding(text.substr(equals + 1))};
  if (item.name.empty() || item.unique.empty() || item.path.empty()) {
    return ERROR_NO_MORE_ITEMS;
  }
  return item;
}

/// One malformed item makes the whole list unusable.
Expected<std::vector<ListedDirectory>> listed_directories() {
  ASSIGN_OR_RETURN(const auto texts, support_registry_get_multi_string(kItemsKey));
  if (texts.empty()) {
    return ERROR_NO_MORE_ITEMS;
  }
  std::vector<ListedDirectory> items;
  for (const std::string& text : texts) {
    ASSIGN_OR_RETURN(ListedDirectory item, parse_item(text));
    items.push_back(std::move(item));
  }
  return items;
}

bool is_check_mode() { return support_registry_get_bool(kCheckModeKey).value_or(false); }

class DirectoryReader final : public FileCarrier {
 public:
  DirectoryReader(std::string_view nickname, ListedDirectory item)
      : FileCarrier{configured_naming(fmt::format(R"(\config\KeyDevices\DIR\{}\Default)", nickname)), Listing::Live},
        nickname_{nickname},
        item_{std::move(item)} {
    set_directory(item_.path);
  }
  DirectoryReader(const DirectoryReader& other) : FileCarrier{other}, nickname_{other.nickname_}, item_{other.item_} {}

  /// The group's own name stands for the first of the list.
  static Status create(RegisterRequest& request) {
    ASSIGN_OR_RETURN(const auto items, listed_directories());
    const bool first = request.item == file_reader_text(FileReaderText::DirectoryGroupNickname);
    const auto item = std::find_if(items.begin(), items.end(),
                                   [&](const auto& listed) { return first || listed.name == request.item; });
    if (item == items.end()) {
      return SCARD_E_READER_UNAVAILABLE;
    }
    request.instance = new DirectoryReader{request.item, *item};
    return {};
  }

  Status nickname(ModuleName& name) { return answer_name(name, nickname_); }
  Status unique(TextBuffer& name) { return answer_text(name, item_.unique); }
  Status name(TextBuffer& name) {
    return answer_text(name, fmt::format("{} {}", file_reader_text(FileReaderText::Directory), item_.name));
  }

  /// In check mode, a directory that has left the list is a carrier that has been taken out.
  Status lock() {
    if (!check_mode_) {
      return {};
    }
    const auto items = listed_directories().value_or({});
    const bool listed = std::any_of(items.begin(), items.end(), [&](const ListedDirectory& item) {
      return item.name == item_.name && item.unique == item_.unique;
    });
    return listed ? ERROR_SUCCESS : SCARD_E_NO_SMARTCARD;
  }

 private:
  std::string nickname_;
  ListedDirectory item_;
  bool check_mode_ = is_check_mode();
};

template <FileReaderText text>
Status answer_fixed_name(ModuleName& name) {
  return answer_name(name, file_reader_text(text));
}

Status group_name(TextBuffer& name) { return answer_text(name, file_reader_text(FileReaderText::DirectoryGroupName)); }

Status list_directories(GroupEnumeration& walk) {
  ASSIGN_OR_RETURN(auto items, listed_directories());
  std::vector<std::string> names;
  for (ListedDirectory& item : items) {
    names.push_back(std::move(item.name));
  }
  return open_group(walk, std::move(names));
}

constexpr auto kReaderFunctions = file_reader_functions<DirectoryReader>({
    {SUPSYS_FUN_NICKNAME, module_function<&DirectoryReader::nickname>},
    {SUPSYS_FUN_NAME, module_function<&DirectoryReader::name>},
    {SUPSYS_FUN_FLAGS, module_function<answer_removable_flags>},
    {SUPSYS_FUN_GROUP_NICKNAME, module_function<answer_fixed_name<FileReaderText::DirectoryGroup>>},
    {SUPSYS_FUN_REGISTER, module_function<&DirectoryReader::create>},
    {READER_FUN_LOCK, module_function<&DirectoryReader::lock>},
    {READER_FUN_UNLOCK, do_nothing},
    {READER_FUN_CONNECT_CARRIER, do_nothing},
    {READER_FUN_DISCONNECT_CARRIER, do_nothing},
    {READER_FUN_APPLET_TEXT_INFO, module_function<answer_applet_text>},
    {READER_FUN_UNIQUE, module_function<&DirectoryReader::unique>},
    {READER_FUN_FREE_SPACE, module_function<answer_unlimited_space>},
});

constexpr auto kGroupFunctions = group_functions({
    {SUPSYS_FUN_NICKNAME, module_function<answer_fixed_name<FileReaderText::DirectoryGroupNickname>>},
    {SUPSYS_FUN_NAME, module_function<group_name>},
    {SUPSYS_FUN_INSTANCE, module_function<answer_catalogue>},
    {SUPSYS_FUN_GROUP_ENUM_OPEN, module_function<list_directories>},
    {SUPSYS_FUN_GROUP_NICKNAME, module_function<answer_fixed_name<FileReaderText::DirectoryGroup>>},
});

constexpr SUPSYS_FUNCTION_TABLE dir_table{kReaderFunctions};
constexpr SUPSYS_FUNCTION_TABLE DIR_GROUP_TABLE{kGroupFunctions};

}  // namespace

const SUPSYS_FUNCTION_TABLE* dir_reader_get_table() { return &dir_table; }

const SUPSYS_FUNCTION_TABLE* dir_reader_get_group_table() { return &DIR_GROUP_TABLE; }

}  // namespace krsdk::csp
