#include "sdk/crypto/signing/binary_data_file.h"

#include <sys/stat.h>

#include <cerrno>

#include <krsdk/error.h>
#include <krsdk/file_error.h>

#include "platform/base/background.h"
#include "sdk/logging/log.h"
#include "sdk/models/binary_data_cache.h"

namespace krsdk {

BinaryDataFile::BinaryDataFile(const std::filesystem::path& path) : path_{path}, file_{openFile(path, "r")} {
  struct stat status {};
  if (fstat(fileno(file_.get()), &status) != 0) {
    throw FileError::fromErrno(errno);
  }
  size_ = status.st_size;
}

void BinaryDataFile::readFileInChunks(const ChunkConsumer& consume) {
  logDebug(Category::data, "Reading binary data from file://{}", path_.native());
  if (std::fseek(file_.get(), 0, SEEK_SET) != 0) {
    throw FileError::fromErrno(errno);
  }
  Bytes buffer(kFileChunkSize);
  std::uint64_t total = 0;
  while (const std::size_t count = readChunk(buffer)) {
    total += count;
    if (total > size_) {
      break;
    }
    consume(ByteView{buffer}.first(count));
  }
  if (total != size_) {
    throw FileError{FileError::iOError};
  }
}

std::size_t BinaryDataFile::readChunk(MutableByteView buffer) {
  checkCancellation();
  const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file_.get());
  if (std::ferror(file_.get())) {
    throw FileError::fromErrno(errno);
  }
  return count;
}

std::optional<std::filesystem::path> requireBinaryData(const KRTransaction& transaction) {
  auto path = ownBinaryDataFile(transaction);
  if (!path && transaction.internal.binaryDataURLString) {
    throw KRError{KRError::binaryDataIsRequired};
  }
  return path;
}

std::optional<BinaryDataFile> openBinaryData(const KRTransaction& transaction) {
  const auto path = requireBinaryData(transaction);
  if (!path) {
    return std::nullopt;
  }
  try {
    return std::optional<BinaryDataFile>{std::in_place, *path};
  } catch (const FileError& error) {
    if (error.rawValue() == FileError::noSuchFileOrDirectory) {
      throw KRError{KRError::binaryDataIsRequired};
    }
    throw;
  }
}

}  // namespace krsdk
