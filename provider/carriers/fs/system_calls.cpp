#include "provider/carriers/fs/system_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace krsdk::csp {
namespace {

constexpr std::uint64_t kMaxOffset = std::numeric_limits<off_t>::max();

Status checked(int result) { return result == 0 ? Status{} : carrier_error(errno); }

Status checked_mode_change(int result) { return result != 0 && errno == EPERM ? Status{} : checked(result); }

}  // namespace

Status carrier_error(int system_error) {
  switch (system_error) {
    case ENOENT:
    case EACCES:
    case ENOTDIR:
    case EISDIR:
      return ERROR_FILE_NOT_FOUND;
    case ENOMEM:
      return NTE_NO_MEMORY;
    case EMFILE:
    case ENFILE:
    case ENOSPC:
      return SCARD_E_READER_UNAVAILABLE;
    case EROFS:
      return SCARD_E_READ_ONLY_CARD;
    default:
      return SCARD_W_UNSUPPORTED_CARD;
  }
}

Status sync_entries(const std::filesystem::path& directory) {
  const FileDescriptor descriptor{::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (!descriptor) {
    return carrier_error(errno);
  }
  const int result = ::fsync(descriptor.get());
  return result != 0 && errno == EINVAL ? Status{} : checked(result);  // Some file systems cannot sync a directory.
}

Status set_mode(const std::filesystem::path& path, mode_t mode) {
  struct stat entry {};
  if (::stat(path.c_str(), &entry) == 0 && (entry.st_mode & ACCESSPERMS) == mode) {
    return {};
  }
  return checked_mode_change(::chmod(path.c_str(), mode));
}

Status make_directory(const std::filesystem::path& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) {
    return errno == EEXIST ? Status{NTE_EXISTS} : carrier_error(errno);
  }
  Status status = set_mode(path, mode);
  if (status.ok()) {
    status = sync_entries(path.parent_path());
  }
  if (status.failed()) {
    ::rmdir(path.c_str());
  }
  return status;
}

Expected<CarrierFile> CarrierFile::open(const std::filesystem::path& path, int flags, mode_t mode) {
  CarrierFile file;
  const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (descriptor < 0) {
    return errno == EACCES ? Status{NTE_PERM} : carrier_error(errno);
  }
  file.descriptor_ = FileDescriptor{descriptor};
  if ((flags & O_CREAT) != 0) {
    RETURN_IF_FAILED(checked_mode_change(::fchmod(descriptor, mode)));
    file.changed_ = true;
    file.created_in_ = path.parent_path();
  }
  return file;
}

Expected<std::size_t> CarrierFile::read(std::uint64_t offset, MutableByteView output) const {
  std::size_t done = 0;
  while (done < output.size()) {
    const MutableByteView rest = output.subspan(done);
    const ssize_t count = ::pread(descriptor_.get(), rest.data(), rest.size(), static_cast<off_t>(offset + done));
    if (count == 0) {
      break;
    }
    if (count > 0) {
      done += static_cast<std::size_t>(count);
    } else if (errno != EINTR) {
      return carrier_error(errno);
    }
  }
  return done;
}

Status CarrierFile::write(std::uint64_t offset, ByteView data) {
  if (offset > kMaxOffset) {
    return ERROR_INVALID_PARAMETER;
  }
  if (::lseek(descriptor_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return carrier_error(errno);
  }
  changed_ = true;
  while (!data.empty()) {
    const ssize_t count = ::write(descriptor_.get(), data.data(), data.size());
    if (count > 0) {
      data = data.subspan(static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      return carrier_error(count == 0 ? EIO : errno);
    }
  }
  return {};
}

Status CarrierFile::resize(std::uint64_t size) {
  if (size > kMaxOffset) {
    return ERROR_INVALID_PARAMETER;
  }
  ASSIGN_OR_RETURN(const std::uint64_t present, this->size());
  changed_ = true;
  const auto wanted = static_cast<off_t>(size);
  if (size < present || size == 0) {
    return checked(::ftruncate(descriptor_.get(), wanted));
  }
  int error = EINTR;
  while (error == EINTR) {
    error = ::posix_fallocate(descriptor_.get(), 0, wanted);
  }
  return error == 0 ? Status{} : carrier_error(error);
}

Expected<std::uint64_t> CarrierFile::size() const {
  struct stat entry {};
  RETURN_IF_FAILED(checked(::fstat(descriptor_.get(), &entry)));
  return static_cast<std::uint64_t>(entry.st_size);
}

Status CarrierFile::close() {
  FileDescriptor descriptor = std::move(descriptor_);
  if (changed_) {
    RETURN_IF_FAILED(checked(::fsync(descriptor.get())));
  }
  RETURN_IF_FAILED(checked(::close(descriptor.release())));
  return created_in_.empty() ? Status{} : sync_entries(created_in_);
}

}  // namespace krsdk::csp
