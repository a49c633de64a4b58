#include "provider/carriers/fs/file_carrier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <memory>
#include <utility>

#include <fmt/core.h>

#include "provider/carriers/modules/module_kit.h"
#include "provider/carriers/reader/api/file_api.h"
#include "provider/support/config.h"
#include "provider/support/paths.h"

namespace krsdk::csp {
namespace {

constexpr mode_t kSharedDirectoryMode = 0770;
constexpr mode_t kSharedFileMode = 0660;

/// The two that make a folder a container go first, so that an interrupted removal leaves nothing that can be found.
constexpr std::array kFilesOfAContainer{
    ContainerFile::Name,
    ContainerFile::Header,
    ContainerFile::Primary,
    ContainerFile::Masks,
    ContainerFile::Primary2,
    ContainerFile::Masks2,
    ContainerFile::ExchangeCertificate,
    ContainerFile::SignatureCertificate,
    ContainerFile::Extensions,
};

struct FolderWalk {
  std::optional<std::string> free_name_pattern;
  std::deque<std::string> candidates;
  bool checked = false;
};

int open_flags(Flags<OpenMode> mode) {
  if (mode.has(kOpenToCreate)) {
    return O_CREAT | O_TRUNC | (mode.has(OpenMode::Read) ? O_RDWR : O_WRONLY);
  }
  return mode.has(OpenMode::Write) ? O_RDWR : O_RDONLY;
}

bool is_readable(const std::filesystem::path& file) {
  return ::faccessat(AT_FDCWD, file.c_str(), R_OK, AT_EACCESS) == 0;
}

}  // namespace

FolderNaming configured_naming(std::string_view section) {
  const bool long_names = support_registry_get_bool(fmt::format(R"({}\long_names)", section)).value_or(false);
  return long_names ? FolderNaming::Long : FolderNaming::Short;
}

FileCarrier::FileCarrier(const FileCarrier& other)
    : naming_{other.naming_}, listing_{other.listing_}, sharing_{other.sharing_}, directory_{other.directory_} {}

void FileCarrier::set_directory(std::filesystem::path directory, Sharing sharing) {
  if (directory != directory_) {
    folder_.clear();
  }
  directory_ = std::move(directory);
  sharing_ = sharing;
}

Status FileCarrier::drop_directory() {
  set_directory({});
  return {};
}

Status FileCarrier::get_param(ParameterQuery& query) {
  switch (query.parameter) {
    case ReaderParameter::UniversalFlags: {
      auto& kind = *static_cast<Flags<CarrierKind>*>(query.value);
      kind.set({CarrierKind::Folders, CarrierKind::MakesFolders, CarrierKind::WholeWrites});
      kind.set(CarrierKind::FolderIsContainerName, naming_ == FolderNaming::Long);
      kind.clear({CarrierKind::Functional, CarrierKind::LimitedNameFile});
      return {};
    }
    case ReaderParameter::PasswordFlags:
      *static_cast<Flags<ReaderPasswordFlag>*>(query.value) = ReaderPasswordFlag::HasContainerPassword;
      return {};
    default:
      return NTE_NOT_SUPPORTED;
  }
}

Status FileCarrier::folder_open(FolderOpenRequest& request) {
  std::string name{request.name};
  if (name == folder_) {
    return {};
  }
  folder_.clear();
  if (name.empty()) {
    return {};
  }
  RETURN_IF_FAILED(check_folder_name(name, naming_));
  if (directory_.empty()) {
    return ERROR_INVALID_PARAMETER;
  }

  const std::filesystem::path path = directory_ / name;
  std::error_code error;
  if (request.mode.has(OpenMode::Create)) {
    RETURN_IF_FAILED(make_directory(path, sharing_ == Sharing::Group ? kSharedDirectoryMode : kPrivateDirectoryMode));
  } else if (!std::filesystem::is_directory(path, error)) {
    return ERROR_FILE_NOT_FOUND;
  }
  folder_ = std::move(name);
  return {};
}

Status FileCarrier::folder_close() {
  folder_.clear();
  return {};
}

Status FileCarrier::folder_clear() {
  const std::string folder = std::exchange(folder_, {});
  if (folder.empty()) {
    return {};
  }
  const std::filesystem::path path = directory_ / folder;
  for (const ContainerFile file : kFilesOfAContainer) {
    if (::unlink((path / container_file_name(file)).c_str()) != 0 && errno != ENOENT) {
      return carrier_error(errno);
    }
  }
  return ::rmdir(path.c_str()) == 0 ? sync_entries(directory_) : carrier_error(errno);
}

bool FileCarrier::is_container(const std::string& folder) const {
  const std::filesystem::path path = directory_ / folder;
  return check_folder_name(folder, naming_).ok() && (is_readable(path / container_file_name(ContainerFile::Header)) ||
                                                     is_readable(path / container_file_name(ContainerFile::Name)));
}

Status FileCarrier::folder_enum_open(FolderEnumRequest& request) {
  if (directory_.empty()) {
    return ERROR_INVALID_PARAMETER;
  }
  auto walk = std::make_unique<FolderWalk>();
  if (request.flags.has(FolderEnumFlag::FreeName) && naming_ == FolderNaming::Short) {
    walk->free_name_pattern = request.pattern;
  } else {
    ASSIGN_OR_RETURN(auto entries, support_opendir(directory_));
    walk->checked = listing_ == Listing::Snapshot;
    for (DirectoryEntry& entry : entries) {
      if (entry.is_directory && (!walk->checked || is_container(entry.name))) {
        walk->candidates.push_back(std::move(entry.name));
      }
    }
  }
  request.name.length = naming_ == FolderNaming::Short ? kMaxShortNameLength : NAME_MAX;
  request.state = walk.release();
  return {};
}

Status FileCarrier::folder_enum_next(FolderEnumRequest& request) {
  auto* walk = static_cast<FolderWalk*>(request.state);
  if (walk == nullptr || directory_.empty()) {
    return ERROR_INVALID_PARAMETER;
  }
  if (const auto pattern = std::exchange(walk->free_name_pattern, std::nullopt)) {
    ASSIGN_OR_RETURN(const std::string name, find_free_folder_name(directory_, *pattern));
    return answer_text(request.name, name);
  }
  while (!walk->candidates.empty()) {
    const std::string name = std::move(walk->candidates.front());
    walk->candidates.pop_front();
    if (walk->checked || is_container(name)) {
      return answer_text(request.name, name);
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

Status FileCarrier::folder_enum_close(FolderEnumRequest& request) {
  delete static_cast<FolderWalk*>(std::exchange(request.state, nullptr));
  return {};
}

Expected<std::filesystem::path> FileCarrier::path_of(const FileName& file) const {
  if (file_ || directory_.empty() || !is_plain_file_name(file.name)) {
    return ERROR_INVALID_PARAMETER;
  }
  return directory_ / folder_ / file.name;
}

Status FileCarrier::file_open(FileOpenRequest& request) {
  ASSIGN_OR_RETURN(const std::filesystem::path path, path_of(request.name));
  const mode_t mode = sharing_ == Sharing::Group ? kSharedFileMode : kPrivateFileMode;
  ASSIGN_OR_RETURN(file_, CarrierFile::open(path, open_flags(request.mode), mode));
  return {};
}

Status FileCarrier::file_close() {
  std::optional<CarrierFile> file = std::exchange(file_, std::nullopt);
  return file ? file->close() : Status{};
}

Status FileCarrier::file_unlink(FileName& file) {
  ASSIGN_OR_RETURN(const std::filesystem::path path, path_of(file));
  return ::unlink(path.c_str()) == 0 ? Status{} : carrier_error(errno);
}

Status FileCarrier::file_read(FileReadRequest& request) {
  if (request.bytes == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  if (!file_) {
    return SCARD_E_NOT_READY;
  }
  ASSIGN_OR_RETURN(const std::size_t count, file_->read(request.offset, {request.bytes, request.length}));
  request.length -= count;
  return {};
}

Status FileCarrier::file_write(FileWriteRequest& request) {
  if (request.bytes == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  if (!file_) {
    return SCARD_E_NOT_READY;
  }
  RETURN_IF_FAILED(file_->write(request.offset, {request.bytes, request.length}));
  request.length = 0;
  return {};
}

Status FileCarrier::file_chsize(std::uint64_t& size) { return file_ ? file_->resize(size) : Status{SCARD_E_NOT_READY}; }

Status FileCarrier::file_length(std::uint64_t& length) {
  if (!file_) {
    return SCARD_E_NOT_READY;
  }
  ASSIGN_OR_RETURN(length, file_->size());
  return {};
}

}  // namespace krsdk::csp
