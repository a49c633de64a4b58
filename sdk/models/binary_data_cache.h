#pragma once

#include <filesystem>
#include <string>

namespace krsdk {

struct KRTransaction;

/// The name of a transaction's file in `sdkCachesDirectory()`.
std::string binaryDataFileName(std::string_view systemID, std::string_view transactionID);

/// For a transaction that the server has settled. A file that cannot be removed is no reason to report a failure.
void removeStoredBinaryData(const KRTransaction& transaction);

}  // namespace krsdk
