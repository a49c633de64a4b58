#pragma once

#include <filesystem>
#include <string>

namespace krsdk {

/// The name of a transaction's file in `sdkCachesDirectory()`.
std::string binaryDataFileName(std::string_view systemID, std::string_view transactionID);

}  // namespace krsdk
