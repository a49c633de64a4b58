#pragma once

#include <sys/types.h>

#include <filesystem>

#include "platform/base/files.h"
#include "provider/support/status.h"

// The file system, speaking in the codes of a carrier.

namespace krsdk::csp {

/// A full disk counts as a reader that is unavailable, and a denied permission as a missing file.
Status carrier_error(int system_error);

/// Whether the name stands for an entry of the directory that it is appended to.
constexpr bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

/// Makes the creation and removal of the directory's entries survive a power loss.
Status sync_entries(const std::filesystem::path& directory);

/// Media without permissions refuse this, which is no failure.
Status set_mode(const std::filesystem::path& path, mode_t mode);

/// A durable, empty directory, or nothing at all. `NTE_EXISTS` if the name is taken.
Status make_directory(const std::filesystem::path& path, mode_t mode);

/// A file whose changes are durable once `close` has succeeded.
class CarrierFile {
 public:
  static Expected<CarrierFile> open(const std::filesystem::path& path, int flags, mode_t mode);

  /// The number of bytes read, which falls short only at the end of the file.
  Expected<std::size_t> read(std::uint64_t offset, MutableByteView output) const;
  Status write(std::uint64_t offset, ByteView data);
  /// The blocks are allocated, so that a full disk fails here and not in the middle of a write.
  Status resize(std::uint64_t size);
  Expected<std::uint64_t> size() const;
  Status close();

 private:
  FileDescriptor descriptor_;
  bool changed_ = false;
  std::filesystem::path created_in_;  ///< Empty for a file that was there before.
};

}  // namespace krsdk::csp
