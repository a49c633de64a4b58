#include "provider/support/named_mutex.h"

#include <unistd.h>

#include <map>
#include <mutex>

#include <fmt/core.h>

#include "platform/base/atomic.h"
#include "platform/base/files.h"
#include "platform/base/fork_safe_mutex.h"
#include "platform/base/immortal.h"
#include "platform/crypto/sha256.h"
#include "provider/support/paths.h"

namespace krsdk::csp {

/// What the threads of one process share. A forked child makes its own, also for a mutex that was opened before the
/// fork: a thread of the parent may have held this one at the fork, and the child then waits for the parent's lock
/// file as any other process does.
struct NamedMutex::Shared {
  std::string file_name;
  MutexScope scope = MutexScope::Device;
  pid_t process = ::getpid();

  std::recursive_mutex threads;
  unsigned depth = 0;
  std::optional<FileLock> processes;
};

namespace {

constexpr std::size_t kMaxEscapedLength = 200;
constexpr std::size_t kKeptPrefixLength = 128;

bool is_safe_in_file_name(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string lock_file_name(std::string_view name) {
  std::string escaped;
  for (const char c : name) {
    escaped += is_safe_in_file_name(c) ? std::string{c} : fmt::format("%{:02x}", static_cast<unsigned char>(c));
  }
  if (escaped.size() > kMaxEscapedLength) {
    escaped = escaped.substr(0, kKeptPrefixLength) + '+' + hexString(platform::sha256(asBytes(name)));
  }
  return escaped + ".mutex";
}

using OpenMutexes = std::map<std::pair<std::string, MutexScope>, std::weak_ptr<NamedMutex::Shared>>;

Atomic<OpenMutexes>& open_mutexes() {
  static Immortal<Atomic<OpenMutexes>> open;
  return *open;
}

// Made at load, before any thread can fork: its lock is one that a fork waits for, and a child forked while another
// thread made it would wait for that thread for ever at its own first use.
[[maybe_unused]] const bool made_at_load = (open_mutexes(), true);

/// This process's share of the mutex with the lock file `file_name`.
std::shared_ptr<NamedMutex::Shared> shared_of(const std::string& file_name, MutexScope scope) {
  return open_mutexes().update([&](OpenMutexes& open) {
    std::erase_if(open, [](const auto& entry) { return entry.second.expired(); });
    auto& entry = open[{file_name, scope}];
    auto shared = entry.lock();
    if (!shared || shared->process != ::getpid()) {
      entry = shared = std::make_shared<NamedMutex::Shared>();
      shared->file_name = file_name;
      shared->scope = scope;
    }
    return shared;
  });
}

}  // namespace

Status NamedMutex::lock() {
  if (shared_->process != ::getpid()) {
    // Opened before the host forked: a thread of the parent may have held it then, and will never let go here.
    shared_ = shared_of(shared_->file_name, shared_->scope);
  }
  std::unique_lock threads{shared_->threads};
  if (shared_->depth == 0 && shared_->scope == MutexScope::Device) {
    try {
      // The file is never removed: a process that waits for the old one would lock something that nobody else sees.
      createPrivateDirectories(csp_get_paths().tmp);
      shared_->processes.emplace(csp_get_paths().tmp / shared_->file_name);
    } catch (const std::filesystem::filesystem_error& error) {
      return status_of_system_error(error.code());
    }
  }
  ++shared_->depth;
  threads.release();
  return {};
}

void NamedMutex::unlock() {
  if (--shared_->depth == 0) {
    if (shared_->process != ::getpid() && shared_->processes) {
      shared_->processes->disown();  // Held at the fork by this thread: in the parent it is held still.
    }
    shared_->processes.reset();
  }
  shared_->threads.unlock();
}

Expected<NamedMutex> ubi_mutex_open(std::string_view name, MutexScope scope) {
  if (name.empty()) {
    return ERROR_INVALID_PARAMETER;
  }
  return NamedMutex{shared_of(lock_file_name(name), scope)};
}

NamedMutexLock::~NamedMutexLock() {
  if (mutex_) {
    mutex_->unlock();
  }
}

Expected<NamedMutexLock> ubi_mutex_lock(NamedMutex mutex) {
  RETURN_IF_FAILED(mutex.lock());
  return NamedMutexLock{std::move(mutex)};
}

Expected<NamedMutexLock> ubi_mutex_lock(std::string_view name, MutexScope scope) {
  ASSIGN_OR_RETURN(NamedMutex mutex, ubi_mutex_open(name, scope));
  return ubi_mutex_lock(std::move(mutex));
}

}  // namespace krsdk::csp
