#include "sdk/common/settings.h"

#include <krsdk/facade.h>

#include "platform/base/immortal.h"
#include "platform/base/made_once.h"
#include "platform/services.h"
#include "sdk/common/housekeeping.h"
#include "sdk/logging/log.h"
#include "sdk/time/time_manager.h"

namespace krsdk {
namespace {

std::filesystem::path locateDefaultDatabase() {
  try {
    return platform::documentsDirectory() / KRSDK::defaultDatabaseFileName;
  } catch (const std::exception& error) {
    logError(Category::storage, "Unable to create the default database path. {}", error.what());
    return {};
  }
}

}  // namespace

Settings& settings() {
  static Immortal<Settings> values;
  return *values;
}

// Made at load, before any thread can fork: a child forked while another thread made it would wait for that thread
// for ever at its own first use.
[[maybe_unused]] const bool madeAtLoad = (settings(), true);

const std::filesystem::path& KRSDK::defaultDatabaseURL() {
  static constinit MadeOnce<std::filesystem::path> path;
  return path.get(locateDefaultDatabase);
}

Date KRSDK::now() { return TimeManager::now(); }

void KRSDK::clearCaches() { clearCachesFolder(); }

std::shared_ptr<KRLoggerProtocol> KRSDK::logger() { return currentLogger(); }
void KRSDK::setLogLevel(KRLoggingOptions options) { setLoggingOptions(options); }

void KRSDK::setLogger(std::shared_ptr<KRLoggerProtocol> logger, KRLoggingOptions options) {
  setCurrentLogger(std::move(logger));
  setLoggingOptions(options);
}

std::shared_ptr<URLSession> KRSDK::urlSession() { return settings().urlSession.load(); }

void KRSDK::setURLSession(std::shared_ptr<URLSession> session) {
  settings().urlSession.store(session ? std::move(session) : makeURLSession());
}

double KRSDK::requestsTimeoutInterval() { return settings().requestsTimeoutInterval; }
void KRSDK::setRequestsTimeoutInterval(double seconds) {
  if (seconds > 0) {  // Not NaN, which would let a request wait forever.
    settings().requestsTimeoutInterval = seconds;
  }
}

double KRSDK::locationUpdatesFrequency() { return settings().locationUpdatesFrequency; }
void KRSDK::setLocationUpdatesFrequency(double seconds) { settings().locationUpdatesFrequency = seconds; }

bool KRSDK::fixedAPI() { return settings().fixedAPI; }
void KRSDK::setFixedAPI(bool fixed) { settings().fixedAPI = fixed; }

std::filesystem::path KRSDK::resourcesBundle() { return settings().resourcesBundle.load(); }
void KRSDK::setResourcesBundle(std::filesystem::path folder) { settings().resourcesBundle.store(std::move(folder)); }

std::string KRSDK::timeServer() { return settings().timeServer.load(); }
void KRSDK::setTimeServer(std::string server) { settings().timeServer.store(std::move(server)); }

}  // namespace krsdk
