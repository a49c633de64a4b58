#include "provider/support/paths.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>

#include "platform/base/files.h"
#include "platform/services.h"
#include "platform/text.h"
#include "provider/support/config_file.h"
#include "provider/support/identity.h"

namespace krsdk::csp {
namespace {

namespace fs = std::filesystem;

struct Shortcut {
  std::string_view name;
  fs::path ProviderPaths::*directory;
  bool per_user;
};

constexpr std::array<Shortcut, 7> kShortcuts{{
    {"LOCAL", &ProviderPaths::users, true},
    {"GLOBAL", &ProviderPaths::users, false},
    {"PROTECTED_LOCAL", &ProviderPaths::keys, true},
    {"PROTECTED_GLOBAL", &ProviderPaths::keys, false},
    {"PROTECTED_FKC_LOCAL", &ProviderPaths::keys, true},
    {"PROTECTED_FKC_GLOBAL", &ProviderPaths::keys, false},
    {"CONFIG", &ProviderPaths::etc, false},
}};

/// Caches serve only an app that has no Documents folder at all. Falling back after a passing failure would hide the
/// keys that are already there, and put new ones where the system may purge them.
fs::path base_directory() {
  try {
    return platform::app()->documentsDirectory();
  } catch (const std::exception&) {
    return platform::app()->cachesDirectory();
  }
}

ProviderPaths create_data_directory() {
  // The real path, so that no link on the way, changed later, leads the provider elsewhere.
  const fs::path root = createOwnDirectories(base_directory() / "gostcsp");
  ProviderPaths paths{root.parent_path(), root,         root / "etc",  root / "users",
                      root / "keys",      root / "tmp", root / "dudu", root / "locale" / "C" / "LC_MESSAGES"};
  for (const fs::path& folder :
       {paths.etc, paths.users / "stores", paths.keys, paths.tmp, paths.dudu / "db1", paths.dudu / "db2"}) {
    createPrivateDirectories(folder);
  }
  return paths;
}

bool is_plain_name(const std::string& name) { return name != ".." && name.find('/') == std::string::npos; }

}  // namespace

const ProviderPaths& csp_get_paths() {
  // Made at first use, since the app's folders may be set up till then, but without a static's guard: a child forked
  // while another thread made them would wait for that thread for ever. Threads that come at once each make them, and
  // all keep the first; never destroyed.
  static constinit std::atomic<const ProviderPaths*> paths{nullptr};
  const ProviderPaths* current = paths.load(std::memory_order_acquire);
  if (current == nullptr) {
    std::unique_ptr<const ProviderPaths> made{new ProviderPaths{create_data_directory()}};
    current = paths.compare_exchange_strong(current, made.get(), std::memory_order_acq_rel) ? made.release() : current;
  }
  return *current;
}

Expected<fs::path> support_path2dir(std::string_view shortcut_path, CreateDirectory create) {
  const std::vector<std::string> names = split_key(shortcut_path);
  const auto* shortcut = std::find_if(kShortcuts.begin(), kShortcuts.end(), [&](const Shortcut& candidate) {
    return !names.empty() && equalIgnoringCase(candidate.name, names.front());
  });
  if (shortcut == kShortcuts.end() || !std::all_of(names.begin(), names.end(), is_plain_name)) {
    return ERROR_INVALID_PARAMETER;
  }
  try {
    fs::path directory = csp_get_paths().*shortcut->directory;
    if (shortcut->per_user) {
      directory /= support_user_name();
    }
    for (const std::string& name : KeyPath{names}.subspan(1)) {
      directory /= name;
    }
    if (create == CreateDirectory::Yes) {
      createPrivateDirectories(directory);
    }
    return directory;
  } catch (const fs::filesystem_error& error) {
    return status_of_system_error(error.code());
  }
}

Expected<std::vector<DirectoryEntry>> support_opendir(const fs::path& directory) {
  std::vector<DirectoryEntry> entries;
  std::error_code error;
  for (fs::directory_iterator entry{directory, error}; entry != fs::directory_iterator{}; entry.increment(error)) {
    std::error_code gone;
    entries.push_back({entry->path().filename(), entry->is_directory(gone)});
  }
  if (error) {
    return status_of_system_error(error);
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
}

Status status_of_system_error(std::error_code error) {
  switch (error.value()) {
    case 0:
      return {};
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENOMEM:
      return NTE_NO_MEMORY;
    default:
      return NTE_SYS_ERR;
  }
}

}  // namespace krsdk::csp
