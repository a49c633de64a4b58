#include <unistd.h>

#include <fmt/core.h>

#include "provider/carriers/fs/drive_reader.h"
#include "provider/carriers/fs/readers.h"
#include "provider/support/paths.h"

namespace krsdk::csp {
namespace {

constexpr int kMaxFloppyDrives = 8;
/// Every item gets the same room, whichever drives there are.
constexpr std::size_t kDriveItemSize = 14;

/// The item "FAT12_0" is the directory "0" beside the provider's data.
class FloppyReader final : public DriveReader {
 public:
  using DriveReader::DriveReader;

  static Status create(RegisterRequest& request) {
    const std::size_t separator = request.item.rfind('_');
    const std::string_view drive = separator == std::string_view::npos ? "" : request.item.substr(separator + 1, 1);
    const FolderNaming naming = configured_naming(fmt::format(R"(\config\KeyDevices\FAT12\{}\Default)", request.item));
    ASSIGN_OR_RETURN(NamedMutex mutex, open_drive_mutex("fat12_lock"));
    request.instance = new FloppyReader{naming, request.item, drive, std::move(mutex)};
    return {};
  }

  Status connect(ConnectRequest& /*request*/) {
    if (!directory().empty()) {
      return ERROR_INVALID_PARAMETER;
    }
    set_directory(csp_get_paths().base / drive());
    return {};
  }
};

Status list_drives(GroupEnumeration& walk) {
  std::vector<std::string> drives;
  for (int number = 0; number < kMaxFloppyDrives; ++number) {
    if (::access(fmt::format("/dev/fd{}", number).c_str(), F_OK) == 0) {
      drives.push_back(fmt::format("FAT12_{}", number));
    }
  }
  RETURN_IF_FAILED(open_group(walk, std::move(drives)));
  walk.item_size = kDriveItemSize;
  return {};
}

constexpr auto kReaderFunctions = drive_reader_functions<FloppyReader>({
    {SUPSYS_FUN_REGISTER, module_function<&FloppyReader::create>},
    {SUPSYS_FUN_CONNECT, module_function<&FloppyReader::connect>},
    {READER_FUN_CONNECT_CARRIER, do_nothing},
    {READER_FUN_DISCONNECT_CARRIER, do_nothing},
    {READER_FUN_APPLET_TEXT_INFO, module_function<answer_applet_text>},
    {READER_FUN_FREE_SPACE, module_function<answer_unlimited_space>},
});

constexpr auto kGroupFunctions = group_functions({
    {SUPSYS_FUN_INSTANCE, module_function<answer_catalogue>},
    {SUPSYS_FUN_GROUP_ENUM_OPEN, module_function<list_drives>},
});

constexpr SUPSYS_FUNCTION_TABLE fat12_table{kReaderFunctions};
constexpr SUPSYS_FUNCTION_TABLE FAT12_GROUP_TABLE{kGroupFunctions};

}  // namespace

const SUPSYS_FUNCTION_TABLE* fat12_reader_get_table() { return &fat12_table; }

const SUPSYS_FUNCTION_TABLE* fat12_reader_get_group_table() { return &FAT12_GROUP_TABLE; }

}  // namespace krsdk::csp
