#pragma once

#include <functional>

#include <krsdk/transaction.h>

#include "sdk/common/housekeeping.h"

namespace krsdk {

inline constexpr std::size_t kFileChunkSize = 256 * 1024;

/// Takes the next piece of a stream. The bytes are valid only during the call.
using ChunkConsumer = std::function<void(ByteView chunk)>;

/// A transaction's file, held open. The SDK replaces and removes such files but never writes into one, so its size and
/// every reading of it agree, whatever becomes of its name.
class BinaryDataFile {
 public:
  /// Throws `FileError`.
  explicit BinaryDataFile(const std::filesystem::path& path);

  std::uint64_t size() const { return size_; }
  const std::filesystem::path& path() const { return path_; }
  /// For reads of its own, which move the position that `readFileInChunks` starts from anyway.
  std::FILE* stream() const { return file_.get(); }

  /// Hands over exactly `size()` bytes from the start, or throws `FileError` or `CancellationError`.
  void readFileInChunks(const ChunkConsumer& consume);

 private:
  std::size_t readChunk(MutableByteView buffer);

  std::filesystem::path path_;
  FileStream file_;
  std::uint64_t size_ = 0;
};

/// The transaction's file, if it has one. Throws `binaryDataIsRequired` if it should have one that is not there.
std::optional<std::filesystem::path> requireBinaryData(const KRTransaction& transaction);

/// The transaction's file, opened, if it has one. Throws `binaryDataIsRequired` if it should have one that is not
/// there, also when it goes between the look and the opening: an answer in another thread or process takes it along.
std::optional<BinaryDataFile> openBinaryData(const KRTransaction& transaction);

}  // namespace krsdk
