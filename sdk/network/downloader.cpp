#include "sdk/network/downloader.h"

#include <cstdio>

#include "platform/base/files.h"
#include "platform/url_tasks.h"
#include "sdk/common/housekeeping.h"
#include "sdk/common/settings.h"
#include "sdk/logging/log.h"
#include "sdk/network/response.h"

namespace krsdk {
namespace {

void moveToCaches(PendingFile& file, const std::filesystem::path& destination) {
  std::printf("Cache: file://%s/\n", destination.parent_path().c_str());
  logDebug(Category::network, "Caching transaction's binary data from {} to {}", file.temporaryPath(),
           destination.string());
  file.commitAsNew();
}

}  // namespace

Downloader::Download Downloader::download(const URLRequest& request) const {
  try {
    const std::filesystem::path destination = sdkCachesDirectory() / filename_;
    PendingFile file{destination};
    const HTTPURLResponse response = runDownloadTask(*settings().urlSession.load(), request, file);
    if (response.statusCode != kStatusOK) {
      return {response};
    }
    moveToCaches(file, destination);
    return {response, destination};
  } catch (const std::filesystem::filesystem_error& error) {
    logError(Category::network, "Unable to store transaction's binary data. {}", error.what());
    throw;
  }
}

}  // namespace krsdk
