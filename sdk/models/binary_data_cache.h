#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace krsdk {

class PendingFile;
struct KRTransaction;

// A transaction's file is kept under a name of its own, which no other system and transaction can have. The format's
// name, the SHA-256 of the system ID followed by the transaction ID, is shared: system "1" with transaction "2345" and
// system "12" with transaction "345" have the same one. So that name is only a second link to a file, made where the
// name is free. It leads to the transaction's data only while it is the same file as the transaction's own name, and
// the SDK itself reads the data only under that own name.

/// The transaction's own name in `sdkCachesDirectory()`.
std::string binaryDataFileName(std::string_view systemID, std::string_view transactionID);

/// Where the transaction's file belongs. Creates the folder, or throws `std::filesystem::filesystem_error`.
std::filesystem::path binaryDataDestination(const KRTransaction& transaction);

/// The transaction's own file, if it has been stored. This is the file to read.
std::optional<std::filesystem::path> ownBinaryDataFile(const KRTransaction& transaction);

/// Beside the transaction's own file: what is known of the document as the server sent it. It goes with the file.
std::filesystem::path binaryDataRecordFile(const std::filesystem::path& file);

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
