#include "sdk/storage/user_work_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/base/atomic.h"
#include "platform/base/files.h"
#include "platform/base/fork_safe_mutex.h"
#include "platform/base/immortal.h"
#include "platform/crypto/sha256.h"
#include "platform/services.h"
#include "sdk/logging/log.h"
#include "sdk/storage/person.h"

namespace krsdk {

/// One user's lock within this process. Its file's lock stands for all of its holders here, because they lock it
/// through one descriptor, which a second lock by the same descriptor does not exclude.
struct UserWorkLock::Shared {
  std::filesystem::path file;
  /// Opened with the entry, so that a child forked at any moment knows which descriptor is its copy of the parent's.
  FileDescriptor descriptor;

  std::mutex mutex;
  std::condition_variable released;
  std::thread::id holder;
  unsigned depth = 0;
};

namespace {

using OpenLocks = std::map<std::string, std::weak_ptr<UserWorkLock::Shared>>;

/// Named by the person and the server, not by `uniqueID`: a renewal gives the same person a new one while its work goes
/// on, and work for the renewed user must wait for it.
std::filesystem::path lockFile(const KRUser& user) {
  // The folder goes with the user's keys and containers, which every process of the app shares.
  const std::filesystem::path directory = platform::documentsDirectory() / "user-work";
  createPrivateDirectories(directory);
  return directory / (hexString(platform::sha256(asBytes(personOf(user)))) + ".lock");
}

[[noreturn]] void throwLockError(const std::filesystem::path& file, int error) {
  throw std::filesystem::filesystem_error{"cannot lock", file, std::error_code{error, std::generic_category()}};
}

/// In a forked child: the locks of this table are the parent's, held or waited for by threads that the child has not,
/// and the child never touches them. It closes its copies of their descriptors, which share the parent's locks, so that
/// a parent that dies lets go of them at once; closing does not release what the parent holds. The child's own work
/// opens the files afresh, and so waits for the parent's holders as any other process does.
void forgetTheParentsLocks(OpenLocks& open) {
  for (auto& [file, entry] : open) {
    if (const std::shared_ptr<UserWorkLock::Shared> inherited = entry.lock()) {
      ::close(inherited->descriptor.release());
    }
  }
  open.clear();
}

/// Held around a fork, and only briefly: a holder of the work lock itself may wait on the network and on other
/// processes, so the child renews this table instead of waiting for it.
Atomic<OpenLocks, ForkSafeMutex>& openLocks() {
  static Immortal<Atomic<OpenLocks, ForkSafeMutex>> open;
  [[maybe_unused]] static const int noticingForks =
      registerForkHandlers(nullptr, nullptr, [] { open->update(forgetTheParentsLocks); });
  return *open;
}

// Made at load, before any thread can fork: a child forked while another thread made it would wait for that thread
// for ever at its own first use.
[[maybe_unused]] const bool madeAtLoad = (openLocks(), true);

}  // namespace

UserWorkLock::UserWorkLock(const KRUser& user) : takenIn_{::getpid()} {
  // The file is never removed: a process that waits for the old one would lock something that nobody else sees.
  std::filesystem::path file = lockFile(user);
  shared_ = openLocks().update([&](OpenLocks& open) {
    std::erase_if(open, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<Shared>& entry = open[file.native()];
    std::shared_ptr<Shared> shared = entry.lock();
    if (!shared) {
      FileDescriptor descriptor{::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode)};
      if (!descriptor) {
        const int error = errno;
        open.erase(file.native());
        throwLockError(file, error);
      }
      shared = std::make_shared<Shared>();
      shared->file = std::move(file);
      shared->descriptor = std::move(descriptor);
      entry = shared;
    }
    return shared;
  });

  Shared& shared = *shared_;
  std::unique_lock lock{shared.mutex};
  if (shared.depth > 0 && shared.holder == std::this_thread::get_id()) {
    ++shared.depth;
    return;
  }
  if (shared.depth > 0) {
    lock.unlock();
    logDebug(Category::storage, "Waiting for the other work of the user {} with the server", user.userID);
    lock.lock();
    shared.released.wait(lock, [&] { return shared.depth == 0; });
  }
  shared.holder = std::this_thread::get_id();
  shared.depth = 1;
  lock.unlock();
  // Outside `mutex`: this waits for other processes.
  if (TEMP_FAILURE_RETRY(::flock(shared.descriptor.get(), LOCK_EX)) != 0) {
    const int error = errno;
    lock.lock();
    shared.depth = 0;
    shared.holder = {};
    shared.released.notify_one();
    throwLockError(shared.file, error);
  }
}

UserWorkLock::~UserWorkLock() {
  if (::getpid() != takenIn_) {
    return;
  }
  Shared& shared = *shared_;
  const std::scoped_lock lock{shared.mutex};
  if (--shared.depth == 0) {
    // The descriptor stays open for the next holder here, so the lock is let go of by itself.
    ::flock(shared.descriptor.get(), LOCK_UN);
    shared.holder = {};
    shared.released.notify_one();
  }
}

}  // namespace krsdk
