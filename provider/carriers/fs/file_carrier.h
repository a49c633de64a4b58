#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <krsdk/csp/reader_login.h>

#include "provider/carriers/fs/folder_names.h"
#include "provider/carriers/fs/system_calls.h"

namespace krsdk::csp {

/// What every file-system reader is built on: a directory with a folder for each container, of which one is current
/// and one file open at a time. The methods are the reader functions of the same names.
class FileCarrier {
 public:
  /// When an enumeration decides which folders are containers.
  enum class Listing { Live, Snapshot };

  FileCarrier(FolderNaming naming, Listing listing) : naming_{naming}, listing_{listing} {}
  /// The copy has the same directory, and nothing open.
  FileCarrier(const FileCarrier& other);
  FileCarrier& operator=(const FileCarrier&) = delete;

  Status get_param(ParameterQuery& query);

  Status folder_open(FolderOpenRequest& request);
  Status folder_close();
  Status folder_clear();
  Status folder_enum_open(FolderEnumRequest& request);
  Status folder_enum_next(FolderEnumRequest& request);
  static Status folder_enum_close(FolderEnumRequest& request);

  Status file_open(FileOpenRequest& request);
  Status file_close();
  Status file_unlink(FileName& file);
  Status file_read(FileReadRequest& request);
  Status file_write(FileWriteRequest& request);
  Status file_chsize(std::uint64_t& size);
  Status file_length(std::uint64_t& length);

  /// For a reader whose medium has gone.
  Status drop_directory();

 protected:
  ~FileCarrier() = default;

  /// Who may read what is created.
  enum class Sharing { Owner, Group };

  void set_directory(std::filesystem::path directory, Sharing sharing = Sharing::Owner);
  /// Empty while there is no medium.
  const std::filesystem::path& directory() const { return directory_; }

 private:
  Expected<std::filesystem::path> path_of(const FileName& file) const;
  bool is_container(const std::string& folder) const;

  FolderNaming naming_;
  Listing listing_;
  Sharing sharing_ = Sharing::Owner;
  std::filesystem::path directory_;
  std::string folder_;  ///< Empty for the directory itself.
  std::optional<CarrierFile> file_;
};

/// By the value "long_names" of a section of the configuration.
FolderNaming configured_naming(std::string_view section);

}  // namespace krsdk::csp
