#include "sdk/transactions/pulp.h"

#include <algorithm>
#include <mutex>

#include <krsdk/file_error.h>

#include "platform/base/files.h"
#include "platform/base/immortal.h"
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

}  // namespace

KRTransaction attachPulp(ByteView pulp, KRTransaction transaction) {
  // Two answers at once could otherwise both find the pulp missing, and one copy what the other has just extended.
  static Immortal<std::mutex> mutex;
  const std::scoped_lock lock{*mutex};

  const auto stored = requireBinaryData(transaction);
  const std::filesystem::path file = stored ? *stored : binaryDataDestination(transaction);
  const std::uint64_t fileSize = stored ? file_size(file) : 0;
  auto downloaded = DownloadedDocument::recordedFor(file, fileSize);
  if (!downloaded) {
    // A file from before records were kept that ends with the pulp most likely has it: the answer that attached it may
    // have failed.
    const bool isAttached = stored && pulp.size() <= fileSize && endsWith(file, pulp);
    downloaded = DownloadedDocument::of(file, isAttached ? fileSize - pulp.size() : fileSize);
    downloaded->recordFor(file);
  }

  if (!stored || fileSize != downloaded->size + pulp.size() || !endsWith(file, pulp)) {
    PendingFile extended{file};
    readFileStart(file, downloaded->size, [&](ByteView chunk) { extended.write(chunk); });
    extended.write(pulp);
    commitBinaryData(transaction, extended);
  }
  markAsHavingBinaryData(transaction);
  return transaction;
}

}  // namespace krsdk
