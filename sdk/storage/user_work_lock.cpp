#include "sdk/storage/user_work_lock.h"

#include <unistd.h>

#include <condition_variable>
#include <map>
#include <thread>

#include "platform/base/atomic.h"
#include "platform/base/files.h"
#include "platform/base/immortal.h"
#include "platform/crypto/sha256.h"
#include "platform/services.h"
#include "sdk/logging/log.h"
#include "sdk/storage/person.h"

namespace krsdk {

/// One user's lock within this process. The file lock stands for all of its holders here, because two descriptors
/// of one process that lock the same file exclude each other.
struct UserWorkLock::Shared {
  std::filesystem::path file;

  std::mutex mutex;
  std::condition_variable released;
  std::thread::id holder;
  pid_t holderProcess = 0;
  unsigned depth = 0;
  /// Taken by the holder outside `mutex`: a child forked while it waits for another process must not inherit `mutex`
  /// locked.
  std::optional<FileLock> processes;
};

namespace {

using OpenLocks = std::map<std::string, std::weak_ptr<void>>;

/// Named by the person and the server, not by `uniqueID`: a renewal gives the same person a new one while its work goes
/// on, and work for the renewed user must wait for it.
std::filesystem::path lockFile(const KRUser& user) {
  // The folder goes with the user's keys and containers, which every process of the app shares.
  const std::filesystem::path directory = platform::documentsDirectory() / "user-work";
  createPrivateDirectories(directory);
  return directory / (hexString(platform::sha256(asBytes(personOf(user)))) + ".lock");
}

}  // namespace

UserWorkLock::UserWorkLock(const KRUser& user) : takenIn_{::getpid()} {
  static Immortal<Atomic<OpenLocks>> openLocks;
  // The file is never removed: a process that waits for the old one would lock something that nobody else sees.
  std::filesystem::path file = lockFile(user);
  shared_ = std::static_pointer_cast<Shared>(openLocks->update([&](OpenLocks& open) {
    std::erase_if(open, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<void>& entry = open[file.native()];
    std::shared_ptr<void> shared = entry.lock();
    if (!shared) {
      auto created = std::make_shared<Shared>();
      created->file = std::move(file);
      shared = created;
      entry = shared;
    }
    return shared;
  }));

  Shared& shared = *shared_;
  std::unique_lock lock{shared.mutex};
  if (shared.depth > 0 && shared.holderProcess != takenIn_) {
    // Inherited from the parent, whose lock this process must not release: let go of the descriptor alone.
    if (shared.processes) {
      shared.processes->disown();
    }
    shared.processes.reset();
    shared.depth = 0;
  }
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
  shared.holderProcess = takenIn_;
  shared.depth = 1;
  lock.unlock();
  try {
    shared.processes.emplace(shared.file);
  } catch (...) {
    lock.lock();
    shared.depth = 0;
    shared.holder = {};
    shared.released.notify_one();
    throw;
  }
}

UserWorkLock::~UserWorkLock() {
  if (::getpid() != takenIn_) {
    return;
  }
  Shared& shared = *shared_;
  const std::scoped_lock lock{shared.mutex};
  if (--shared.depth == 0) {
    shared.processes.reset();
    shared.holder = {};
    shared.released.notify_one();
  }
}

}  // namespace krsdk
