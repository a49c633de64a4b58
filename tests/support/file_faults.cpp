// The fortified headers define some of the functions below inline.
#undef _FORTIFY_SOURCE

#include "tests/support/file_faults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "platform/base/immortal.h"

namespace krsdk::test {
namespace {

namespace fs = std::filesystem;

enum class Effect { Changes, Removes, Invisible };

struct Plan {
  std::mutex mutex;
  std::string folder;
  Fault fault = Fault::None;
  std::size_t call = 0;
  FileCalls counted = FileCalls::All;
  std::vector<std::string> calls;
};

std::atomic<bool> armed = false;

Plan& plan() {
  static Immortal<Plan> instance;
  return *instance;
}

/// A descriptor, or a name that may be relative to one.
struct Target {
  int descriptor;
  const char* name = nullptr;

  Target(int file, const char* relativeName = nullptr) : descriptor{file}, name{relativeName} {}
  Target(const char* path) : descriptor{AT_FDCWD}, name{path} {}

  fs::path resolve() const {
    std::error_code ignored;
    const fs::path base = fs::read_symlink(
        descriptor == AT_FDCWD ? "/proc/self/cwd" : "/proc/self/fd/" + std::to_string(descriptor), ignored);
    return name != nullptr ? base / name : base;
  }
};

/// Whether the call is to fail; `errno` is then set.
bool refuses(const char* function, Target target, Effect effect) {
  if (!armed) {
    return false;
  }
  const fs::path path = target.resolve();
  Plan& state = plan();
  const std::scoped_lock lock{state.mutex};
  if (!path.native().starts_with(state.folder) || (effect == Effect::Invisible && state.counted != FileCalls::All)) {
    return false;
  }
  const std::size_t index = state.calls.size();
  state.calls.push_back(function + (" " + path.filename().string()));
  if (state.fault == Fault::Kill && index == state.call) {
    std::raise(SIGKILL);
  }
  const bool fails = (state.fault == Fault::FailOnce && index == state.call) ||
                     (state.fault == Fault::DiskFull && index >= state.call && effect != Effect::Removes);
  if (fails) {
    errno = ENOSPC;
  }
  return fails;
}

struct Limits {
  std::mutex mutex;
  std::string folder;
  unsigned lacks = 0;
};

std::atomic<bool> limited = false;

Limits& limits() {
  static Immortal<Limits> instance;
  return *instance;
}

/// Whether the file system beneath the folder lacks the call; `errno` is then set to `error`.
bool lacks(Lack lack, Target target, int error) {
  if (!limited) {
    return false;
  }
  const fs::path path = target.resolve();
  Limits& state = limits();
  const std::scoped_lock lock{state.mutex};
  const bool lacking = (state.lacks & static_cast<unsigned>(lack)) != 0 && path.native().starts_with(state.folder);
  if (lacking) {
    errno = error;
  }
  return lacking;
}

bool refusesOpen(Target target, int flags) {
  const bool creates = armed && (flags & O_CREAT) != 0 && faccessat(target.descriptor, target.name, F_OK, 0) != 0;
  return (creates || (flags & O_TRUNC) != 0) && refuses("open", target, Effect::Changes);
}

}  // namespace

FileFaults::FileFaults(Fault fault, std::size_t call, FileCalls counted, const fs::path& folder) {
  Plan& state = plan();
  const std::scoped_lock lock{state.mutex};
  state.folder = fs::weakly_canonical(folder);
  state.fault = fault;
  state.call = call;
  state.counted = counted;
  state.calls.clear();
  armed = true;
}

FileFaults::~FileFaults() { armed = false; }

bool FileFaults::struck() const {
  const std::scoped_lock lock{plan().mutex};
  return plan().calls.size() > plan().call;
}

std::vector<std::string> FileFaults::calls() const {
  const std::scoped_lock lock{plan().mutex};
  return plan().calls;
}

LimitedFileSystem::LimitedFileSystem(std::initializer_list<Lack> lacks, const fs::path& folder) {
  Limits& state = limits();
  const std::scoped_lock lock{state.mutex};
  state.folder = fs::weakly_canonical(folder);
  state.lacks = 0;
  for (const Lack lack : lacks) {
    state.lacks |= static_cast<unsigned>(lack);
  }
  limited = true;
}

LimitedFileSystem::~LimitedFileSystem() { limited = false; }

}  // namespace krsdk::test

// The next definition of a function is a sanitizer's, if one is loaded, or else the C library's.
#define NEXT(function) reinterpret_cast<decltype(&(function))>(dlsym(RTLD_NEXT, #function))

#define INTERPOSE(function, parameters, arguments, refused, failure)                                         \
  extern "C" __attribute__((visibility("default"))) auto function parameters->decltype(function arguments) { \
    return (refused) ? (failure) : NEXT(function) arguments;                                                 \
  }

#define INTERPOSE_OPEN(function, parameters, target, ...)                                                      \
  extern "C" __attribute__((visibility("default"))) int function parameters {                                  \
    va_list rest;                                                                                              \
    va_start(rest, flags);                                                                                     \
    const mode_t mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(rest, mode_t) : 0; \
    va_end(rest);                                                                                              \
    return refusesOpen(target, flags) ? -1 : NEXT(function)(__VA_ARGS__, flags, mode);                         \
  }

using krsdk::test::Lack;
using krsdk::test::lacks;
using krsdk::test::refuses;
using krsdk::test::refusesOpen;
using krsdk::test::Target;
using enum krsdk::test::Effect;

// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
// clang-format off
INTERPOSE_OPEN(open, (const char* path, int flags, ...), path, path)
INTERPOSE_OPEN(open64, (const char* path, int flags, ...), path, path)
INTERPOSE_OPEN(openat, (int folder, const char* name, int flags, ...), Target(folder, name), folder, name)
INTERPOSE(mkostemp, (char* pattern, int flags), (pattern, flags), refuses("open", pattern, Changes), -1)

INTERPOSE(write, (int file, const void* data, size_t size), (file, data, size), refuses("write", file, Changes), -1)
INTERPOSE(pwrite, (int file, const void* data, size_t size, off_t at), (file, data, size, at),
          refuses("write", file, Changes), -1)
INTERPOSE(pwrite64, (int file, const void* data, size_t size, off64_t at), (file, data, size, at),
          refuses("write", file, Changes), -1)
INTERPOSE(ftruncate, (int file, off_t size), (file, size), refuses("truncate", file, Changes), -1)
INTERPOSE(ftruncate64, (int file, off64_t size), (file, size), refuses("truncate", file, Changes), -1)
INTERPOSE(posix_fallocate, (int file, off_t at, off_t size), (file, at, size),
          refuses("allocate", file, Invisible), ENOSPC)
INTERPOSE(fsync, (int file), (file), refuses("fsync", file, Invisible), -1)
INTERPOSE(fdatasync, (int file), (file), refuses("fsync", file, Invisible), -1)

INTERPOSE(mkdir, (const char* path, mode_t mode), (path, mode), refuses("mkdir", path, Changes), -1)
INTERPOSE(mkdirat, (int folder, const char* name, mode_t mode), (folder, name, mode),
          refuses("mkdir", Target(folder, name), Changes), -1)
INTERPOSE(link, (const char* from, const char* to), (from, to),
          refuses("link", to, Changes) || lacks(Lack::HardLinks, to, EPERM), -1)
INTERPOSE(rename, (const char* from, const char* to), (from, to), refuses("rename", to, Changes), -1)
INTERPOSE(renameat2, (int fromFolder, const char* from, int toFolder, const char* to, unsigned flags),
          (fromFolder, from, toFolder, to, flags),
          refuses("rename", Target(toFolder, to), Changes) ||
              ((flags & RENAME_NOREPLACE) != 0 && lacks(Lack::ExclusiveRenames, Target(toFolder, to), EINVAL)), -1)
INTERPOSE(unlink, (const char* path), (path), refuses("unlink", path, Removes), -1)
INTERPOSE(unlinkat, (int folder, const char* name, int flags), (folder, name, flags),
          refuses("unlink", Target(folder, name), Removes), -1)
INTERPOSE(remove, (const char* path), (path), refuses("unlink", path, Removes), -1)
INTERPOSE(rmdir, (const char* path), (path), refuses("rmdir", path, Removes), -1)
// clang-format on
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
