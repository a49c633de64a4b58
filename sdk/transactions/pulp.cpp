#include "sdk/transactions/pulp.h"

#include <algorithm>
#include <mutex>

#include <krsdk/file_error.h>

#include "platform/base/files.h"
#include "platform/base/fork_safe_mutex.h"
#include "platform/base/immortal.h"
#include "sdk/common/housekeeping.h"
#include "sdk/crypto/signing/binary_data_file.h"
#include "sdk/models/binary_data_cache.h"

namespace krsdk {
namespace {

/// Whether the file, opened with `size` bytes, ends with `suffix`.
bool endsWith(std::FILE* file, std::uint64_t size, ByteView suffix) {
  if (suffix.empty()) {
    return true;
  }
  if (size < suffix.size()) {
    return false;
  }
  Bytes tail(suffix.size());
  if (fseeko(file, static_cast<off_t>(size - tail.size()), SEEK_SET) != 0 ||
      std::fread(tail.data(), tail.size(), 1, file) != 1) {
    throw FileError{FileError::iOError};
  }
  return std::equal(tail.begin(), tail.end(), suffix.begin());
}

// Two answers at once in this process bind one at a time. One in another process, or in the thread of a parent that
// forked this one, may bind beside them: each binding reads one file that it holds open, whatever becomes of its name,
// and switches a whole new one in, so any of them leaves the document followed by the pulp once. So a fork need not
// wait for the holder, which works on the host's folders and the disk, and the child takes the lock afresh. Made at
// load: a child forked while another thread made it would wait for that thread for ever at its own first use.
const Immortal<RenewedInChild<std::mutex>> binding;

}  // namespace

KRTransaction attachPulp(ByteView pulp, KRTransaction transaction) {
  const std::scoped_lock lock{*binding};

  const auto stored = openBinaryData(transaction);
  const std::filesystem::path file = stored ? stored->path() : binaryDataDestination(transaction);
  std::FILE* const content = stored ? stored->stream() : nullptr;
  const std::uint64_t fileSize = stored ? stored->size() : 0;
  auto downloaded = DownloadedDocument::recordedFor(file, content, fileSize);
  if (!downloaded) {
    // A file from before records were kept that ends with the pulp most likely has it: the answer that attached it may
    // have failed.
    const bool isAttached = stored && endsWith(content, fileSize, pulp);
    downloaded = DownloadedDocument::of(content, isAttached ? fileSize - pulp.size() : fileSize);
    downloaded->recordFor(file);
  }

  if (!stored || fileSize != downloaded->size + pulp.size() || !endsWith(content, fileSize, pulp)) {
    PendingFile extended{file};
    readFileStart(content, downloaded->size, [&](ByteView chunk) { extended.write(chunk); });
    extended.write(pulp);
    commitBinaryData(transaction, extended);
  }
  markAsHavingBinaryData(transaction);
  return transaction;
}

}  // namespace krsdk
