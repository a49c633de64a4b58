#include "sdk/models/binary_data_cache.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include <krsdk/file_error.h>
#include <krsdk/transaction.h>

#include "platform/base/byte_order.h"
#include "platform/base/files.h"
#include "platform/crypto/sha256.h"
#include "sdk/common/housekeeping.h"
#include "sdk/crypto/signing/binary_data_file.h"

namespace krsdk {
namespace {

namespace fs = std::filesystem;

/// The format's name, which two transactions can share.
std::string sharedFileName(const KRTransaction& transaction) {
  return hexString(platform::sha256(concat(asBytes(transaction.systemID), asBytes(transaction.transactionID))));
}

/// Whether the format's name leads to the transaction's own file.
bool holdsSharedName(const fs::path& folder, const KRTransaction& transaction) {
  std::error_code missing;
  return fs::equivalent(folder / sharedFileName(transaction),
                        folder / binaryDataFileName(transaction.systemID, transaction.transactionID), missing);
}

/// Before the transaction's file is replaced or removed, so that the name is never left on its old data.
void unshareBinaryDataName(const fs::path& folder, const KRTransaction& transaction) {
  if (holdsSharedName(folder, transaction)) {
    std::error_code ignored;
    fs::remove(folder / sharedFileName(transaction), ignored);
  }
}

}  // namespace

std::string binaryDataFileName(std::string_view systemID, std::string_view transactionID) {
  // The length of the first ID tells where the second begins. The suffix keeps the name apart from every format name.
  Bytes length(sizeof(std::uint64_t));
  storeBigEndian<std::uint64_t>(length, systemID.size());
  return hexString(platform::sha256(concat(length, asBytes(systemID), asBytes(transactionID)))) + ".own";
}

fs::path binaryDataDestination(const KRTransaction& transaction) {
  return sdkCachesDirectory() / binaryDataFileName(transaction.systemID, transaction.transactionID);
}

std::optional<fs::path> ownBinaryDataFile(const KRTransaction& transaction) {
  try {
    const fs::path file =
        checkOwnFolder(cachesFolderPath()) / binaryDataFileName(transaction.systemID, transaction.transactionID);
    return exists(file) ? std::optional{file} : std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void shareBinaryDataName(const KRTransaction& transaction) {
  try {
    const fs::path folder = checkOwnFolder(cachesFolderPath());
    std::error_code taken;
    fs::create_hard_link(folder / binaryDataFileName(transaction.systemID, transaction.transactionID),
                         folder / sharedFileName(transaction), taken);
  } catch (const std::exception&) {
    // Without the Caches folder there is nothing to name.
  }
}

void commitBinaryData(const KRTransaction& transaction, PendingFile& file) {
  unshareBinaryDataName(sdkCachesDirectory(), transaction);
  file.commit();
  shareBinaryDataName(transaction);
}

void markAsHavingBinaryData(KRTransaction& transaction) {
  if (auto& url = transaction.internal.binaryDataURLString; !url) {
    url.emplace();  // Present, so the file is required; empty, so nothing is ever fetched from it.
  }
}

fs::path binaryDataRecordFile(const fs::path& file) { return file.string() + ".downloaded"; }

DownloadedDocument DownloadedDocument::of(const fs::path& content, std::uint64_t size) {
  platform::Sha256 hash;
  readFileStart(content, size, [&](ByteView chunk) { hash.update(chunk); });
  return {size, hash.finalize()};
}

std::optional<DownloadedDocument> DownloadedDocument::recordedFor(const fs::path& file, std::uint64_t fileSize) {
  const auto record = readFileIfPresent(binaryDataRecordFile(file));
  const std::string_view text = record ? asText(*record) : std::string_view{};
  const std::size_t space = text.find(' ');
  std::uint64_t size = 0;
  if (space == text.npos || std::from_chars(text.data(), text.data() + space, size).ptr != text.data() + space ||
      size > fileSize) {
    return std::nullopt;
  }
  DownloadedDocument downloaded = of(file, size);
  return hexString(downloaded.digest) == text.substr(space + 1) ? std::optional{std::move(downloaded)} : std::nullopt;
}

void DownloadedDocument::recordFor(const fs::path& file) const {
  replaceFile(binaryDataRecordFile(file), asBytes(std::to_string(size) + ' ' + hexString(digest)));
}

void readFileStart(const fs::path& path, std::uint64_t size, const std::function<void(ByteView chunk)>& consume) {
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

void removeStoredBinaryData(const KRTransaction& transaction) {
  if (const auto file = ownBinaryDataFile(transaction)) {
    unshareBinaryDataName(file->parent_path(), transaction);
    std::error_code ignored;
    remove(*file, ignored);
    remove(binaryDataRecordFile(*file), ignored);
  }
}

bool KRTransaction::hasBinaryData() const { return internal.binaryDataURLString || storedBinaryDataURL(); }

std::optional<fs::path> KRTransaction::storedBinaryDataURL() const {
  auto file = ownBinaryDataFile(*this);
  if (file && holdsSharedName(file->parent_path(), *this)) {
    file->replace_filename(sharedFileName(*this));
  }
  return file;
}

std::optional<Bytes> KRTransaction::downloadedBinaryData() const {
  try {
    const auto file = ownBinaryDataFile(*this);
    return file ? readFileIfPresent(*file) : std::nullopt;
  } catch (const std::filesystem::filesystem_error&) {
    return std::nullopt;
  }
}

}  // namespace krsdk
