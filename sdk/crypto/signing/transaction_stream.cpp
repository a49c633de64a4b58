#include "sdk/crypto/signing/transaction_stream.h"

#include <sys/stat.h>

#include <cerrno>

#include <krsdk/error.h>
#include <krsdk/file_error.h>

#include "platform/base/background.h"
#include "sdk/common/housekeeping.h"
#include "sdk/crypto/signing/tlv_encoder.h"
#include "sdk/logging/log.h"

namespace krsdk {
namespace {

/// A file that is sized once it is open, so that replacing it cannot set its size and its content apart.
class SizedFile {
 public:
  explicit SizedFile(const std::filesystem::path& path) : path_{path}, file_{openFile(path, "r")} {
    struct stat status {};
    if (fstat(fileno(file_.get()), &status) != 0) {
      throw FileError::fromErrno(errno);
    }
    size_ = status.st_size;
  }

  std::uint64_t size() const { return size_; }

  /// Hands over exactly `size()` bytes, or throws.
  void read(std::size_t chunkSize, const ChunkConsumer& consume) {
    logDebug(Category::data, "Reading binary data from file://{}", path_.native());
    Bytes buffer(chunkSize);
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

 private:
  std::size_t readChunk(MutableByteView buffer) {
    checkCancellation();
    const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file_.get());
    if (std::ferror(file_.get())) {
      throw FileError::fromErrno(errno);
    }
    return count;
  }

  std::filesystem::path path_;
  FileStream file_;
  std::uint64_t size_ = 0;
};

/// The size of a part of the payload; 0 if it is absent.
template <typename Part>
std::uint64_t loggedSize(std::string_view name, const std::optional<Part>& part) {
  if (!part) {
    return 0;
  }
  logDebug(Category::data, "{} size: {}", name, part->size());
  return part->size();
}

/// The text, the binary data and the reason share one item, with nothing between them.
void streamPayload(const KRTransaction& transaction, std::optional<std::string_view> declineReason,
                   const ChunkConsumer& consume) {
  std::optional<SizedFile> file;
  if (const auto path = requireBinaryData(transaction)) {
    file.emplace(*path);
  }
  std::uint64_t length = loggedSize("Text", transaction.text);
  length += loggedSize("Binary data", file);
  length += loggedSize("Decline reason", declineReason);

  consume(TLVEncoder::header(TLVTag::payload, length));
  if (transaction.text) {
    consume(asBytes(*transaction.text));
  }
  if (file) {
    file->read(kFileChunkSize, consume);
  }
  if (declineReason) {
    consume(asBytes(*declineReason));
  }
}

}  // namespace

void readFileInChunks(const std::filesystem::path& path, std::size_t chunkSize, const ChunkConsumer& consume) {
  SizedFile{path}.read(chunkSize, consume);
}

std::optional<std::filesystem::path> requireBinaryData(const KRTransaction& transaction) {
  auto path = transaction.storedBinaryDataURL();
  if (!path && transaction.internal.binaryDataURLString) {
    throw KRError{KRError::binaryDataIsRequired};
  }
  return path;
}

void TLVEncoder::transactionStream(const KRTransaction& transaction, std::optional<std::string_view> declineReason,
                                   const KRUser& user, double time, const ChunkConsumer& consume) {
  logDebug(Category::data, "TLV Transaction {}", transaction.transactionID);
  streamPayload(transaction, declineReason, consume);
  if (transaction.snippet && !transaction.snippet->text.empty()) {
    logDebug(Category::data, "TLV Snippet");
    consume(encode(TLVTag::snippet, asBytes(transaction.snippet->text)));
  }
  consume(signerItems(user, time));
}

}  // namespace krsdk
