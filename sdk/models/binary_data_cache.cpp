#include "sdk/models/binary_data_cache.h"

#include <krsdk/transaction.h>

#include "platform/base/byte_order.h"
#include "platform/base/files.h"
#include "platform/crypto/sha256.h"
#include "sdk/common/housekeeping.h"

namespace krsdk {

std::string binaryDataFileName(std::string_view systemID, std::string_view transactionID) {
  return hexString(platform::sha256(concat(asBytes(systemID), asBytes(transactionID))));
}

std::filesystem::path binaryDataDestination(const KRTransaction& transaction) {
  return sdkCachesDirectory() / binaryDataFileName(transaction.systemID, transaction.transactionID);
}

void markAsHavingBinaryData(KRTransaction& transaction) {
  if (auto& url = transaction.internal.binaryDataURLString; !url) {
    url.emplace();  // Present, so the file is required; empty, so nothing is ever fetched from it.
  }
}

void removeStoredBinaryData(const KRTransaction& transaction) {
  if (const auto file = transaction.storedBinaryDataURL()) {
    std::error_code ignored;
    remove(*file, ignored);
  }
}

bool KRTransaction::hasBinaryData() const { return internal.binaryDataURLString || storedBinaryDataURL(); }

std::optional<std::filesystem::path> KRTransaction::storedBinaryDataURL() const {
  try {
    const std::filesystem::path file = cachesFolderPath() / binaryDataFileName(systemID, transactionID);
    return exists(file) ? std::optional{file} : std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Bytes> KRTransaction::downloadedBinaryData() const {
  try {
    const auto file = storedBinaryDataURL();
    return file ? readFileIfPresent(*file) : std::nullopt;
  } catch (const std::filesystem::filesystem_error&) {
    return std::nullopt;
  }
}

}  // namespace krsdk
