#include "sdk/network/downloader.h"

#include <cstdio>

#include <krsdk/error.h>
#include <krsdk/file_error.h>

#include "platform/base/files.h"
#include "platform/url_tasks.h"
#include "sdk/common/housekeeping.h"
#include "sdk/common/settings.h"
#include "sdk/logging/log.h"
#include "sdk/models/binary_data_cache.h"
#include "sdk/network/response.h"

namespace krsdk {
namespace {

namespace fs = std::filesystem;

void moveToCaches(PendingFile& file, const fs::path& destination) {
  std::printf("Cache: file://%s/\n", destination.parent_path().c_str());
  logDebug(Category::network, "Caching transaction's binary data from {} to {}", file.temporaryPath(),
           destination.string());
  DownloadedDocument::of(file.temporaryPath(), fs::file_size(file.temporaryPath())).recordFor(destination);
  try {
    file.commitAsNew();
  } catch (const fs::filesystem_error& error) {
    if (error.code() != std::errc::file_exists) {
      throw;
    }
    // Another fetch of the same document, in this process or another, stored it first, and a file has the name only
    // once it is whole. Both record the same document.
    logDebug(Category::network, "The transaction's binary data has been stored meanwhile");
  }
}

[[noreturn]] void failToStore(const std::exception& error) {
  logError(Category::network, "Unable to store transaction's binary data. {}", error.what());
  throw KRError{KRError::unableToStoreBinaryData};
}

}  // namespace

Downloader::Download Downloader::download(const URLRequest& request) const {
  try {
    const fs::path destination = sdkCachesDirectory() / filename_;
    PendingFile file{destination};
    const HTTPURLResponse response = runDownloadTask(*settings().urlSession.load(), request, file);
    if (response.statusCode != kStatusOK) {
      return {response};
    }
    moveToCaches(file, destination);
    return {response, destination};
  } catch (const UntrustedFolder&) {
    throw;  // The host hears of it as a refused folder, not as a failure to store.
  } catch (const fs::filesystem_error& error) {
    failToStore(error);
  } catch (const FileError& error) {
    failToStore(error);
  }
}

}  // namespace krsdk
