#include "sdk/models/binary_data_cache.h"

#include <algorithm>
#include <cerrno>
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

/// Whether the transaction's file is what a code's link gives. A code may name any of the person's transactions, with a
/// link at the user's server to another document or to an answer of the API, so that file never stands for the bank's
/// document of the transaction, nor the bank's for it. An empty link fetches nothing, so it keeps the bank's.
bool isFetchedFromCode(const KRTransaction& transaction) {
  const auto& url = transaction.internal.binaryDataURLString;
  return transaction.internal.isBinaryDataURLFromCode && url && !url->empty();
}

/// The length tells where the text ends and what follows it begins.
Bytes lengthPrefixed(std::string_view text) {
  Bytes length(sizeof(std::uint64_t));
  storeBigEndian<std::uint64_t>(length, text.size());
  return concat(length, asBytes(text));
}

/// The format's name, which two transactions can share.
std::string sharedFileName(const KRTransaction& transaction) {
  return hexString(platform::sha256(concat(asBytes(transaction.systemID), asBytes(transaction.transactionID))));
}

/// Whether the format's name leads to the transaction's own file.
bool holdsSharedName(const fs::path& folder, const KRTransaction& transaction) {
  std::error_code missing;
  return fs::equivalent(folder / sharedFileName(transaction), folder / binaryDataFileName(transaction), missing);
}

/// Before the transaction's file is replaced or removed, so that the name is never left on its old data.
void unshareBinaryDataName(const fs::path& folder, const KRTransaction& transaction) {
  if (holdsSharedName(folder, transaction)) {
    std::error_code ignored;
    fs::remove(folder / sharedFileName(transaction), ignored);
  }
}

void removeOwnFile(const KRTransaction& transaction) {
  if (const auto file = ownBinaryDataFile(transaction)) {
    unshareBinaryDataName(file->parent_path(), transaction);
    std::error_code ignored;
    remove(*file, ignored);
    remove(binaryDataRecordFile(*file), ignored);
  }
}

}  // namespace

std::string binaryDataFileName(const KRTransaction& transaction) {
  // The suffixes keep the names apart from each other and from every format name.
  const Bytes system = lengthPrefixed(transaction.systemID);
  if (isFetchedFromCode(transaction)) {
    const ByteView link = asBytes(*transaction.internal.binaryDataURLString);
    return hexString(platform::sha256(concat(system, lengthPrefixed(transaction.transactionID), link))) + ".scanned";
  }
  return hexString(platform::sha256(concat(system, asBytes(transaction.transactionID)))) + ".own";
}

fs::path binaryDataDestination(const KRTransaction& transaction) {
  return sdkCachesDirectory() / binaryDataFileName(transaction);
}

std::optional<fs::path> ownBinaryDataFile(const KRTransaction& transaction) {
  try {
    const fs::path file = checkOwnFolder(cachesFolderPath()) / binaryDataFileName(transaction);
    return exists(file) ? std::optional{file} : std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void shareBinaryDataName(const KRTransaction& transaction) {
  if (isFetchedFromCode(transaction)) {
    return;  // The format's name is the bank's document's, as an earlier version, in another process too, reads it.
  }
  try {
    const fs::path folder = checkOwnFolder(cachesFolderPath());
    std::error_code taken;
    fs::create_hard_link(folder / binaryDataFileName(transaction), folder / sharedFileName(transaction), taken);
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
  const FileStream file = size > 0 ? openFile(content, "r") : nullptr;
  return of(file.get(), size);
}

DownloadedDocument DownloadedDocument::of(std::FILE* content, std::uint64_t size) {
  platform::Sha256 hash;
  readFileStart(content, size, [&](ByteView chunk) { hash.update(chunk); });
  return {size, hash.finalize()};
}

std::optional<DownloadedDocument> DownloadedDocument::recordedFor(const fs::path& file, std::FILE* content,
                                                                  std::uint64_t fileSize) {
  const auto record = readFileIfPresent(binaryDataRecordFile(file));
  const std::string_view text = record ? asText(*record) : std::string_view{};
  const std::size_t space = text.find(' ');
  std::uint64_t size = 0;
  if (space == text.npos || std::from_chars(text.data(), text.data() + space, size).ptr != text.data() + space ||
      size > fileSize) {
    return std::nullopt;
  }
  DownloadedDocument downloaded = of(content, size);
  return hexString(downloaded.digest) == text.substr(space + 1) ? std::optional{std::move(downloaded)} : std::nullopt;
}

void DownloadedDocument::recordFor(const fs::path& file) const {
  replaceFile(binaryDataRecordFile(file), asBytes(std::to_string(size) + ' ' + hexString(digest)));
}

void readFileStart(const fs::path& path, std::uint64_t size, const std::function<void(ByteView chunk)>& consume) {
  const FileStream file = size > 0 ? openFile(path, "r") : nullptr;
  readFileStart(file.get(), size, consume);
}

void readFileStart(std::FILE* file, std::uint64_t size, const std::function<void(ByteView chunk)>& consume) {
  if (size == 0) {
    return;
  }
  if (std::fseek(file, 0, SEEK_SET) != 0) {
    throw FileError::fromErrno(errno);
  }
  Bytes chunk(std::min<std::uint64_t>(size, kFileChunkSize));
  for (std::uint64_t left = size; left > 0;) {
    const std::size_t wanted = std::min<std::uint64_t>(left, chunk.size());
    if (std::fread(chunk.data(), wanted, 1, file) != 1) {
      throw FileError{FileError::iOError};
    }
    consume(ByteView{chunk}.first(wanted));
    left -= wanted;
  }
}

void removeStoredBinaryData(const KRTransaction& transaction) {
  removeOwnFile(transaction);
  if (isFetchedFromCode(transaction)) {
    // The bank's document of a settled transaction is of no use either.
    KRTransaction banks = transaction;
    banks.internal.isBinaryDataURLFromCode = false;
    removeOwnFile(banks);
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
