#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

namespace krsdk {

/// The folder of the transactions' files. It need not exist. Throws if the app has no Caches folder.
std::filesystem::path cachesFolderPath();
/// The real path of that folder, created when missing. Throws `std::filesystem::filesystem_error`, and
/// `UntrustedFolder` if another user could change it.
std::filesystem::path sdkCachesDirectory();

/// Empties that folder, as far as it can.
void clearCachesFolder();

/// Logs each of the SDK's folders that another user could change. Every call that would use it refuses it too.
void reportRefusedFolders();
/// For a failure that a refused folder may explain, as a keychain or a provider reports it in a code of its own: throws
/// `UntrustedFolder` if the Documents folder or the provider's settings folder is another user's.
void throwIfFoldersRefused();

std::filesystem::path appendingPathSuffix(std::filesystem::path path, std::string_view suffix);

/// These log their outcome and never throw.
void excludeFromBackup(const std::filesystem::path& path);
void excludeDatabaseFromBackup(const std::filesystem::path& store);
void excludeProviderFolderFromBackup();

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileStream = std::unique_ptr<std::FILE, CloseFile>;

/// Opens a stream in an `fopen` mode. Throws `FileError`.
FileStream openFile(const std::filesystem::path& path, std::string_view mode);

}  // namespace krsdk
