#include "sdk/transactions/pulp.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include <krsdk/file_error.h>

#include "platform/base/files.h"
#include "platform/base/immortal.h"
#include "platform/crypto/sha256.h"
#include "sdk/common/housekeeping.h"
#include "sdk/crypto/signing/binary_data_file.h"
#include "sdk/models/binary_data_cache.h"

namespace krsdk {
namespace {

bool endsWith(const std::filesystem::path& path, ByteView suffix) {
  if (suffix.empty()) {
    return true;
  }
  if (file_size(path) < suffix.size()) {
    return false;
  }
  const FileStream file = openFile(path, "r");
  Bytes tail(suffix.size());
  if (fseeko(file.get(), -std::ssize(tail), SEEK_END) != 0 ||
      std::fread(tail.data(), tail.size(), 1, file.get()) != 1) {
    throw FileError{FileError::iOError};
  }
  return std::equal(tail.begin(), tail.end(), suffix.begin());
}

/// Hands over the first `size` bytes of the file, which has at least that many.
void readStart(const std::filesystem::path& path, std::uint64_t size, const std::function<void(ByteView)>& consume) {
  if (size == 0) {
    return;
  }
  const FileStream file = openFile(path, "r");
  Bytes chunk(std::min<std::uint64_t>(size, kFileChunkSize));
  for (std::uint64_t left = size; left > 0;) {
    const std::size_t wanted = std::min<std::uint64_t>(left, chunk.size());
    if (std::fread(chunk.data(), wanted, 1, file.get()) != 1) {
      throw FileError{FileError::iOError};
    }
    consume(ByteView{chunk}.first(wanted));
    left -= wanted;
  }
}

/// The transaction's file as the server sent it, before any pulp: its length and digest. A record of it lies beside the
/// file, so that a later login's pulp takes the place of an earlier one's rather than following it.
struct Downloaded {
  std::uint64_t size = 0;
  Bytes digest;

  static Downloaded of(const std::filesystem::path& file, std::uint64_t size) {
    platform::Sha256 hash;
    readStart(file, size, [&](ByteView chunk) { hash.update(chunk); });
    return {size, hash.finalize()};
  }

  /// Nothing if there is no record, or it belongs to another content than the file's: the file was fetched again,
  /// or comes from before records were kept.
  static std::optional<Downloaded> recorded(const std::filesystem::path& file, std::uint64_t fileSize) {
    const auto record = readFileIfPresent(binaryDataRecordFile(file));
    const std::string_view text = record ? asText(*record) : std::string_view{};
    const std::size_t space = text.find(' ');
    std::uint64_t size = 0;
    if (space == text.npos || std::from_chars(text.data(), text.data() + space, size).ptr != text.data() + space ||
        size > fileSize) {
      return std::nullopt;
    }
    Downloaded downloaded = of(file, size);
    return hexString(downloaded.digest) == text.substr(space + 1) ? std::optional{std::move(downloaded)} : std::nullopt;
  }

  void record(const std::filesystem::path& file) const {
    replaceFile(binaryDataRecordFile(file), asBytes(std::to_string(size) + ' ' + hexString(digest)));
  }
};

}  // namespace

KRTransaction attachPulp(ByteView pulp, KRTransaction transaction) {
  // Two answers at once could otherwise both find the pulp missing, and one copy what the other has just extended.
  static Immortal<std::mutex> mutex;
  const std::scoped_lock lock{*mutex};

  const auto stored = requireBinaryData(transaction);
  const std::filesystem::path file = stored ? *stored : binaryDataDestination(transaction);
  const std::uint64_t fileSize = stored ? file_size(file) : 0;
  auto downloaded = Downloaded::recorded(file, fileSize);
  if (!downloaded) {
    // A file that ends with the pulp already has it: the answer that attached it may have failed.
    const bool isAttached = stored && pulp.size() <= fileSize && endsWith(file, pulp);
    downloaded = Downloaded::of(file, isAttached ? fileSize - pulp.size() : fileSize);
    downloaded->record(file);
  }

  if (!stored || fileSize != downloaded->size + pulp.size() || !endsWith(file, pulp)) {
    PendingFile extended{file};
    readStart(file, downloaded->size, [&](ByteView chunk) { extended.write(chunk); });
    extended.write(pulp);
    commitBinaryData(transaction, extended);
  }
  markAsHavingBinaryData(transaction);
  return transaction;
}

}  // namespace krsdk
