#pragma once

#include <filesystem>
#include <string>

namespace krsdk {

struct KRTransaction;

/// The name of a transaction's file in `sdkCachesDirectory()`.
std::string binaryDataFileName(std::string_view systemID, std::string_view transactionID);

/// Where the transaction's file belongs. Creates the folder, or throws `std::filesystem::filesystem_error`.
std::filesystem::path binaryDataDestination(const KRTransaction& transaction);

/// Records that the transaction has binary data, where no URL says so. The cache may be cleared at any time, and the
/// answer must then fail rather than cover the text alone.
void markAsHavingBinaryData(KRTransaction& transaction);

/// For a transaction that the server has settled. A file that cannot be removed is no reason to report a failure.
void removeStoredBinaryData(const KRTransaction& transaction);

}  // namespace krsdk
