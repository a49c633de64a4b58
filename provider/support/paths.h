#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "provider/support/status.h"

namespace krsdk::csp {

/// The provider's data directory.
struct ProviderPaths {
  std::filesystem::path base;  ///< The app's folder in which `root` lies.
  std::filesystem::path root;  ///< "gostcsp"; it holds the folders below.
  std::filesystem::path etc;
  std::filesystem::path users;
  std::filesystem::path keys;
  std::filesystem::path tmp;
  std::filesystem::path dudu;  ///< The seed files, in "db1" and "db2".
  /// The message catalogues of the default language. Those of another language lie two folders up, in a folder named
  /// by the message locale, or in its "LC_MESSAGES" folder.
  std::filesystem::path messages;
};

/// Settles the paths and creates the folders on first use. Throws `std::filesystem::filesystem_error` if it cannot, and
/// `UntrustedFolder` if another user could change the data directory.
const ProviderPaths& csp_get_paths();

enum class CreateDirectory : bool { No, Yes };

/// The directory that a shortcut path such as "\PROTECTED_LOCAL\name" stands for. The PROTECTED shortcuts lie in the
/// keys directory, and the LOCAL ones add the user's name. `ERROR_INVALID_PARAMETER` for an unknown shortcut or a
/// component that would lead out of its directory.
Expected<std::filesystem::path> support_path2dir(std::string_view shortcut_path,
                                                 CreateDirectory create = CreateDirectory::Yes);

struct DirectoryEntry {
  std::string name;
  bool is_directory = false;
};

/// The entries of a directory, sorted by name, without "." and "..".
Expected<std::vector<DirectoryEntry>> support_opendir(const std::filesystem::path& directory);

/// The provider's code for an error of the operating system.
Status status_of_system_error(std::error_code error);

}  // namespace krsdk::csp
