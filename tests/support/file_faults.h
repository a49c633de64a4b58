#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

// Interrupts the code under test at the calls with which it changes files in the sandbox. The test program's own
// `write`, `fsync`, `rename` and the like stand in front of those of the C library, for shared libraries too. Writes
// through `FILE` streams and memory maps are not seen. Link `test_file_faults`.
//
//     for (std::size_t call = 0;; ++call) {
//       const FileFaults faults{Fault::FailOnce, call};
//       ...
//       if (!faults.struck()) break;
//     }

namespace krsdk::test {

enum class Fault {
  None,      ///< The calls are only recorded.
  Kill,      ///< The process dies before the call. For a `ChildRoutine`.
  FailOnce,  ///< The call fails with `ENOSPC`.
  DiskFull,  ///< So does every later one, unless it removes something.
};

enum class FileCalls {
  All,
  /// Those that change what a reader finds: no syncing, and no reserving of space. A kill anywhere else leaves the same
  /// files as one at the next of these.
  Visible,
};

/// In force for every thread while it lives. There is one at a time.
class FileFaults {
 public:
  /// `call` counts from 0, and only calls on files beneath `folder`.
  explicit FileFaults(Fault fault = Fault::None, std::size_t call = 0, FileCalls counted = FileCalls::All,
                      const std::filesystem::path& folder = sandboxDirectory());
  FileFaults(const FileFaults&) = delete;
  FileFaults& operator=(const FileFaults&) = delete;
  ~FileFaults();

  /// False if the code has made fewer calls than that.
  bool struck() const;
  /// The counted calls so far, each with the last component of its path: "fsync header.key".
  std::vector<std::string> calls() const;
};

/// What a file system may not offer: FAT, many FUSE mounts and some shared storage take no hard link, and some cannot
/// rename without replacing.
enum class Lack : unsigned {
  HardLinks = 1,         ///< `link` fails with `EPERM`.
  ExclusiveRenames = 2,  ///< `renameat2` with `RENAME_NOREPLACE` fails with `EINVAL`.
};

/// In force for every thread while it lives, for files beneath `folder`, beside any `FileFaults`. There is one at a
/// time.
class LimitedFileSystem {
 public:
  explicit LimitedFileSystem(std::initializer_list<Lack> lacks,
                             const std::filesystem::path& folder = sandboxDirectory());
  LimitedFileSystem(const LimitedFileSystem&) = delete;
  LimitedFileSystem& operator=(const LimitedFileSystem&) = delete;
  ~LimitedFileSystem();
};

}  // namespace krsdk::test
