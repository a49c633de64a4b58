#include <fmt/core.h>

#include "provider/carriers/fs/reader_table.h"
#include "provider/carriers/fs/readers.h"
#include "provider/support/paths.h"

namespace krsdk::csp {
namespace {

/// It has no lock of its own: each container has one.
class KeysDirectoryReader final : public FileCarrier {
 public:
  explicit KeysDirectoryReader(std::string_view subdirectory)
      : FileCarrier{configured_naming(R"(\config\KeyDevices\duzurev\Default)"), Listing::Live},
        subdirectory_{subdirectory} {}

  static Status create(RegisterRequest& request, std::string_view subdirectory) {
    if (request.instance != nullptr) {
      return ERROR_INVALID_PARAMETER;
    }
    auto reader = std::make_unique<KeysDirectoryReader>(subdirectory);
    RETURN_IF_FAILED(reader->use_own_directory());
    request.instance = reader.release();
    return {};
  }

  Status local_machine(const std::uint32_t& machine) {
    return (machine & 1) != 0 ? use_machine_directory() : use_own_directory();
  }

 private:
  Status use_own_directory() {
    ASSIGN_OR_RETURN(auto path, support_path2dir(fmt::format(R"(\protected_local{})", subdirectory_)));
    RETURN_IF_FAILED(set_mode(path, kPrivateDirectoryMode));
    set_directory(std::move(path), Sharing::Owner);
    return {};
  }

  Status use_machine_directory() {
    ASSIGN_OR_RETURN(auto path, support_path2dir(fmt::format(R"(\protected_global{})", subdirectory_)));
    set_directory(std::move(path), Sharing::Group);
    return {};
  }

  std::string_view subdirectory_;
};

Status duzurev_register(RegisterRequest& request) { return KeysDirectoryReader::create(request, ""); }
Status duzurev_flags(FlagsRequest& request) { return answer_reader_flags(request, 0); }

Status hsm_register(RegisterRequest& request) { return KeysDirectoryReader::create(request, R"(\hsm_keys)"); }
Status hsm_flags(FlagsRequest& request) {
  return answer_reader_flags(request, feature_mask(ReaderFeature::NeedsEncryptionCarrier));
}

constexpr auto kDuzurevFunctions = file_reader_functions<KeysDirectoryReader>({
    {SUPSYS_FUN_IDS, module_function<answer_text_ids<FileReaderText::Duzurev, FileReaderText::DuzurevCarrier>>},
    {SUPSYS_FUN_FLAGS, module_function<duzurev_flags>},
    {SUPSYS_FUN_REGISTER, module_function<duzurev_register>},
    {READER_FUN_LOCAL_MACHINE, module_function<&KeysDirectoryReader::local_machine>},
    {READER_FUN_APPLET_TEXT_INFO, module_function<answer_applet_text>},
    {READER_FUN_FREE_SPACE, module_function<answer_unlimited_space>},
});

constexpr auto kHsmFunctions = file_reader_functions<KeysDirectoryReader>({
    {SUPSYS_FUN_IDS, module_function<answer_text_ids<FileReaderText::Hsm, FileReaderText::HsmCarrier>>},
    {SUPSYS_FUN_FLAGS, module_function<hsm_flags>},
    {SUPSYS_FUN_REGISTER, module_function<hsm_register>},
    {READER_FUN_LOCAL_MACHINE, module_function<&KeysDirectoryReader::local_machine>},
    {READER_FUN_APPLET_TEXT_INFO, module_function<answer_applet_text>},
});

constexpr SUPSYS_FUNCTION_TABLE duzurev_table{kDuzurevFunctions};
constexpr SUPSYS_FUNCTION_TABLE eduzurev_table{kHsmFunctions};

}  // namespace

const SUPSYS_FUNCTION_TABLE* duzurev_reader_get_table() { return &duzurev_table; }

const SUPSYS_FUNCTION_TABLE* hsm_reader_get_table() { return &eduzurev_table; }

}  // namespace krsdk::csp
