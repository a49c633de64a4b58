#pragma once

#include <atomic>
#include <filesystem>
#include <optional>

#include <krsdk/secret_bytes.h>
#include <krsdk/url_session.h>

#include "platform/base/atomic.h"

namespace krsdk {

/// The values behind the facade's properties. Each can be read and set from any thread at any time.
struct Settings {
  Atomic<std::shared_ptr<URLSession>> urlSession{makeURLSession()};
  std::atomic<double> requestsTimeoutInterval = 30.0;
  std::atomic<double> locationUpdatesFrequency = 30.0;
  std::atomic<bool> fixedAPI = false;
  Atomic<std::filesystem::path> resourcesBundle;
  Atomic<std::string> timeServer{"pool.ntp.org"};
  Atomic<SecretBytes> defaultContainerPassword{SecretBytes{"40961357"}};
  /// Given at start-up; every Keychain item that the SDK reads or writes uses it.
  Atomic<std::optional<std::string>> accessGroup;
};

Settings& settings();

}  // namespace krsdk
