#include <fmt/core.h>

#include "platform/text.h"
#include "provider/carriers/fs/drive_reader.h"
#include "provider/carriers/fs/readers.h"
#include "provider/carriers/fs/script.h"
#include "provider/carriers/modules/reader_list.h"
#include "provider/support/config.h"

namespace krsdk::csp {
namespace {

constexpr std::size_t kMaxMountPathLength = 1024;

/// The section of the module that a connection's section lies in.
Expected<std::string> module_section(std::string_view path) {
  const std::string prefix = fmt::format(R"({}\)", kReadersSection);
  if (!equalIgnoringCase(path.substr(0, prefix.size()), prefix)) {
    return SCARD_E_READER_UNAVAILABLE;
  }
  return std::string{path.substr(0, path.find('\\', prefix.size()))};
}

/// The script answers "list" with the labels of the drives, and "find" with the directory of the one that is named.
Expected<std::vector<std::string>> ask_script(const std::string& section, const std::string& command,
                                              const std::string& label = {}) {
  ASSIGN_OR_RETURN(const std::string name, support_registry_get_string(section + R"(\Script)"));
  ASSIGN_OR_RETURN(const std::string path, support_registry_get_string(R"(\CONFIG\Apppath\)" + name));
  return run_script(path, command, label);
}

bool exists_as_directory(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

class FlashReader final : public DriveReader {
 public:
  FlashReader(const std::string& section, std::string_view label, NamedMutex mutex)
      : DriveReader{configured_naming(section), label, label, std::move(mutex)}, section_{section} {}

  static Status create(RegisterRequest& request) {
    if (request.item.empty()) {
      return SCARD_E_READER_UNAVAILABLE;
    }
    ASSIGN_OR_RETURN(const std::string section, module_section(request.path));
    ASSIGN_OR_RETURN(NamedMutex mutex, open_drive_mutex(fmt::format("{}_lock", request.item)));
    request.instance = new FlashReader{section, request.item, std::move(mutex)};
    return {};
  }

  Status connect_carrier() {
    set_directory({});
    const auto lines = ask_script(section_, "find", drive());
    if (lines.failed() || lines->empty() || !exists_as_directory(lines->front())) {
      return ERROR_INVALID_PARAMETER;
    }
    std::string mount = lines->front();
    if (!mount.ends_with('/')) {
      mount.push_back('/');
    }
    if (mount.size() > kMaxMountPathLength) {
      return ERROR_MORE_DATA;
    }
    set_directory(std::move(mount));
    return {};
  }

  Status unique(TextBuffer& name) {
    if (!exists_as_directory(directory())) {
      return ERROR_FILE_NOT_FOUND;
    }
    std::string label = drive();
    std::erase(label, '-');
    return answer_text(name, "FLASH_" + label);
  }

 private:
  std::string section_;
};

struct FlashGroup {
  static Status create(RegisterRequest& request) {
    ASSIGN_OR_RETURN(std::string own_section, module_section(request.path));
    request.instance = new FlashGroup{std::move(own_section)};
    return {};
  }

  static Status nickname(ModuleName& name) { return answer_name(name, "PNP FLASH"); }

  Status list_labels(GroupEnumeration& walk) {
    ASSIGN_OR_RETURN(auto labels, ask_script(section, "list"));
    return open_group(walk, std::move(labels));
  }

  std::string section;
};

// A label is whatever somebody wrote on the medium, so no path is made of it: only the script gives the directory.
constexpr auto kReaderFunctions = drive_reader_functions<FlashReader>({
    {SUPSYS_FUN_IDS, module_function<answer_text_ids<FileReaderText::Flash, FileReaderText::FlashCarrier>>},
    {SUPSYS_FUN_REGISTER, module_function<&FlashReader::create>},
    {SUPSYS_FUN_CONNECT, do_nothing},
    {READER_FUN_CONNECT_CARRIER, module_function<&FlashReader::connect_carrier>},
    {READER_FUN_DISCONNECT_CARRIER, inherited<FlashReader, &FileCarrier::drop_directory>},
    {READER_FUN_UNIQUE, module_function<&FlashReader::unique>},
});

constexpr auto kGroupFunctions = group_functions({
    {SUPSYS_FUN_NICKNAME, module_function<&FlashGroup::nickname>},
    {SUPSYS_FUN_CONTEXT_DUP, copy_instance<FlashGroup>},
    {SUPSYS_FUN_CONTEXT_FREE, delete_instance<FlashGroup>},
    {SUPSYS_FUN_GROUP_ENUM_OPEN, module_function<&FlashGroup::list_labels>},
    {SUPSYS_FUN_REGISTER, module_function<&FlashGroup::create>},
    {SUPSYS_FUN_UNREGISTER, delete_instance<FlashGroup>},
});

constexpr SUPSYS_FUNCTION_TABLE fat12_default_table{kReaderFunctions};
constexpr SUPSYS_FUNCTION_TABLE FLASH_GROUP_TABLE{kGroupFunctions};

}  // namespace

const SUPSYS_FUNCTION_TABLE* default_reader_get_table() { return &fat12_default_table; }

const SUPSYS_FUNCTION_TABLE* default_reader_get_group_table() { return &FLASH_GROUP_TABLE; }

}  // namespace krsdk::csp
