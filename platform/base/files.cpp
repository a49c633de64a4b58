#include "platform/base/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include <krsdk/secret_bytes.h>

#include "platform/base/atomic.h"
#include "platform/base/byte_order.h"
#include "platform/base/fork_safe_mutex.h"
#include "platform/base/immortal.h"

namespace krsdk {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPendingPrefix = ".pending-";

[[noreturn]] void throwErrno(const char* action, const fs::path& path) {
  const std::error_code code{errno, std::generic_category()};
  throw fs::filesystem_error{action, path, code};
}

fs::path parentOf(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : "."; }

/// Whether the file system does not offer the call, rather than refuse it for these files.
bool isUnsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

/// Whether the folder takes no second link to a file, as FAT, many FUSE mounts and some shared storage do not.
bool takesNoHardLink(int error) { return error == EPERM || error == EXDEV || error == EMLINK || isUnsupported(error); }

/// Moves `from` to `to` unless something has that name; false with `errno` set if it does not.
bool moveAsNew(const std::string& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (!isUnsupported(errno)) {
    return false;
  }
  // Older and shared file systems cannot rename without replacing, but a second link is refused as well if the name
  // is taken.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  if (!takesNoHardLink(errno)) {
    return false;
  }
  // Without either, only a writer at the same moment can come between the check and the move.
  if (struct stat taken{}; ::lstat(to.c_str(), &taken) == 0) {
    errno = EEXIST;
    return false;
  }
  return errno == ENOENT && ::rename(from.c_str(), to.c_str()) == 0;
}

/// Whether the name still leads to the open file: a commit moves it, a clearing removes it.
bool namesFile(const std::string& path, int descriptor) {
  struct stat named {};
  struct stat opened {};
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(descriptor, &opened) == 0 && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino;
}

}  // namespace

FileDescriptor::~FileDescriptor() {
  if (descriptor_ >= 0) {
    ::close(descriptor_);
  }
}

void createPrivateDirectories(const fs::path& directory) {
  if (fs::is_directory(directory)) {
    return;
  }
  createPrivateDirectories(parentOf(directory));
  if (::mkdir(directory.c_str(), kPrivateDirectoryMode) != 0 && !(errno == EEXIST && fs::is_directory(directory))) {
    throwErrno("cannot create directory", directory);
  }
  syncDirectory(parentOf(directory));
}

void syncDirectory(const fs::path& directory) {
  const FileDescriptor file{::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (!file || ::fsync(file.get()) != 0) {
    throwErrno("cannot sync directory", directory);
  }
}

std::optional<Bytes> readFileIfPresent(const fs::path& path) {
  const FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!file) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    throwErrno("cannot open", path);
  }
  Bytes content;
  std::array<std::uint8_t, 16384> chunk;
  while (const ssize_t count = TEMP_FAILURE_RETRY(::read(file.get(), chunk.data(), chunk.size()))) {
    if (count < 0) {
      throwErrno("cannot read", path);
    }
    append(content, ByteView{chunk}.first(count));
    wipe(chunk.data(), count);  // The file may hold a key.
  }
  return content;
}

PendingFile::PendingFile(fs::path destination) : destination_{std::move(destination)} {
  // A writer holds its file locked, so that a clearing of the folder, in another process too, tells it from one that a
  // killed writer left. A clearing that came between the creation and the lock has removed it: it takes another name.
  // Where the file system takes no lock, the file is as open to a clearing as it ever was.
  do {
    temporary_ = parentOf(destination_) / (std::string{kPendingPrefix} + "XXXXXX");
    file_ = FileDescriptor{::mkostemp(temporary_.data(), O_CLOEXEC)};
    if (!file_) {
      throwErrno("cannot create", destination_);
    }
  } while (TEMP_FAILURE_RETRY(::flock(file_.get(), LOCK_EX)) == 0 && !namesFile(temporary_, file_.get()));
}

PendingFile::~PendingFile() {
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
  }
}

void PendingFile::write(ByteView bytes) {
  while (!bytes.empty()) {
    const ssize_t count = TEMP_FAILURE_RETRY(::write(file_.get(), bytes.data(), bytes.size()));
    if (count < 0) {
      throwErrno("cannot write", destination_);
    }
    bytes = bytes.subspan(count);
  }
}

void PendingFile::commit() {
  if (::fsync(file_.get()) != 0) {
    throwErrno("cannot sync", destination_);
  }
  commitUnsynced();
  syncDirectory(parentOf(destination_));
}

void PendingFile::commitUnsynced() {
  if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
    throwErrno("cannot replace", destination_);
  }
  temporary_.clear();
}

void PendingFile::commitAsNew() {
  if (::fsync(file_.get()) != 0 || !moveAsNew(temporary_, destination_)) {
    throwErrno("cannot create", destination_);
  }
  temporary_.clear();
  syncDirectory(parentOf(destination_));
}

bool isPendingFile(const fs::path& path) { return path.filename().native().starts_with(kPendingPrefix); }

void removeIfAbandoned(const fs::path& file) {
  const FileDescriptor opened{::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (!opened) {
    if (errno == ENOENT) {
      return;
    }
    throwErrno("cannot open", file);
  }
  const int locked = TEMP_FAILURE_RETRY(::flock(opened.get(), LOCK_EX | LOCK_NB));
  if (locked != 0 && errno == EWOULDBLOCK) {
    return;  // Its writer is at work.
  }
  // Where the file system takes no lock, it is taken for a killed writer's, as it always was.
  if ((locked != 0 || namesFile(file, opened.get())) && ::unlink(file.c_str()) != 0 && errno != ENOENT) {
    throwErrno("cannot remove", file);
  }
}

void removeAbandonedFiles(const fs::path& directory) {
  for (const fs::directory_entry& entry : fs::directory_iterator{directory}) {
    if (isPendingFile(entry.path())) {
      removeIfAbandoned(entry.path());
    }
  }
}

void replaceFile(const fs::path& path, ByteView content) {
  PendingFile file{path};
  file.write(content);
  file.commit();
}

namespace {

/// The descriptors of this process's file locks. Held briefly: a fork waits for it.
Atomic<std::set<int>>& lockDescriptors() {
  static Immortal<Atomic<std::set<int>>> descriptors;
  return *descriptors;
}

/// In a forked child, whose copies of the parent's lock descriptors share the parent's locks: a parent that ended
/// without letting go would leave them held for every process for as long as the child lives. Each copy is made one of
/// the null device, which lets go of the share without releasing what the parent holds. The numbers stay taken, for
/// the copies' holders: the thread that forked may hold one and close it later.
void dropTheParentsShares(std::set<int>& descriptors) {
  const FileDescriptor null{::open("/dev/null", O_RDONLY | O_CLOEXEC)};
  for (const int descriptor : descriptors) {
    ::dup3(null.get(), descriptor, O_CLOEXEC);
  }
  descriptors.clear();
}

// Made and registered at load, before any thread can fork: a child forked while another thread made it would wait for
// that thread for ever at its own first use.
[[maybe_unused]] const int droppingShares =
    (lockDescriptors(), registerForkHandlers(nullptr, nullptr, [] { lockDescriptors().update(dropTheParentsShares); }));

}  // namespace

FileLock::FileLock(const fs::path& path) {
  // Opened and listed at once, so that a child forked at any moment knows each descriptor that shares a lock.
  lockDescriptors().update([&](std::set<int>& descriptors) {
    file_ = FileDescriptor{::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode)};
    if (file_) {
      descriptors.insert(file_.get());
    }
  });
  if (!file_ || TEMP_FAILURE_RETRY(::flock(file_.get(), LOCK_EX)) != 0) {
    const int error = errno;
    close();
    errno = error;
    throwErrno("cannot lock", path);
  }
}

FileLock::~FileLock() {
  // Closing is not enough: a child that the host has forked meanwhile shares the descriptor, and would keep the lock.
  if (file_) {
    ::flock(file_.get(), LOCK_UN);
    close();
  }
}

void FileLock::close() noexcept {
  // Unlisted and closed at once, before another lock can be given the number.
  lockDescriptors().update([&](std::set<int>& descriptors) {
    descriptors.erase(file_.get());
    file_ = FileDescriptor{};
  });
}

}  // namespace krsdk
