#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <krsdk/bytes.h>

namespace krsdk {

class PendingFile;
struct KRTransaction;

// A transaction's file is kept under a name of its own, which no other system and transaction can have. The format's
// name, the SHA-256 of the system ID followed by the transaction ID, is shared: system "1" with transaction "2345" and
// system "12" with transaction "345" have the same one. So that name is only a second link to a file, made where the
// name is free. It leads to the transaction's data only while it is the same file as the transaction's own name, and
// the SDK itself reads the data only under that own name.
//
// What a scanned code's link gives has a name of that transaction and link, and never the format's: a code may name any
// of the person's transactions with a link to something else at the user's server, and what the bank's road delivers
// and signs is the bank's document alone.

/// The transaction's own name in `sdkCachesDirectory()`.
std::string binaryDataFileName(const KRTransaction& transaction);

/// Where the transaction's file belongs. Creates the folder, or throws `std::filesystem::filesystem_error`.
std::filesystem::path binaryDataDestination(const KRTransaction& transaction);

/// The transaction's own file, if it has been stored. This is the file to read.
std::optional<std::filesystem::path> ownBinaryDataFile(const KRTransaction& transaction);

/// Beside the transaction's own file: what is known of the document as the server sent it. It goes with the file.
std::filesystem::path binaryDataRecordFile(const std::filesystem::path& file);

/// The document as the server sent it, before any login's pulp: its length and digest. Its record is written before the
/// document takes its name, so that a later login's pulp takes the place of an earlier one's rather than following it.
struct DownloadedDocument {
  std::uint64_t size = 0;
  Bytes digest;

  /// Of the first `size` bytes of `content`, which has at least that many. Throws `FileError`.
  static DownloadedDocument of(const std::filesystem::path& content, std::uint64_t size);
  /// The same of an open file, which may be null if `size` is 0.
  static DownloadedDocument of(std::FILE* content, std::uint64_t size);

  /// Nothing if the transaction's `file` has no record, or one of another content than the start of `content`, the
  /// file as it was opened, with `fileSize` bytes: the file was fetched again, or comes from before records were kept.
  /// `content` may be null if `fileSize` is 0.
  static std::optional<DownloadedDocument> recordedFor(const std::filesystem::path& file, std::FILE* content,
                                                       std::uint64_t fileSize);

  /// Throws `std::filesystem::filesystem_error`.
  void recordFor(const std::filesystem::path& file) const;
};

/// Hands over the first `size` bytes of the file, which has at least that many. Throws `FileError`.
void readFileStart(const std::filesystem::path& path, std::uint64_t size,
                   const std::function<void(ByteView chunk)>& consume);
/// The same of an open file, which may be null if `size` is 0.
void readFileStart(std::FILE* file, std::uint64_t size, const std::function<void(ByteView chunk)>& consume);

/// Gives the file just stored under `binaryDataDestination` the format's name too, unless another file has that name.
void shareBinaryDataName(const KRTransaction& transaction);

/// Stores `file` as the transaction's data in place of any it had.
void commitBinaryData(const KRTransaction& transaction, PendingFile& file);

/// Records that the transaction has binary data, where no URL says so. The cache may be cleared at any time, and the
/// answer must then fail rather than cover the text alone.
void markAsHavingBinaryData(KRTransaction& transaction);

/// For a transaction that the server has settled. A file that cannot be removed is no reason to report a failure.
void removeStoredBinaryData(const KRTransaction& transaction);

}  // namespace krsdk
