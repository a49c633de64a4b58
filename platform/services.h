#pragma once

#include <krsdk/platform.h>

// The services in use: the host's where it has given one, else the default.

namespace krsdk::platform {

std::shared_ptr<AppEnvironment> app();
std::shared_ptr<SystemLog> systemLog();
std::shared_ptr<AppDefaults> appDefaults();
std::shared_ptr<KeychainStore> keychain();

/// The device clock's time, not corrected by the network.
Date deviceTime();

/// The app's Documents folder, created when missing. Throws `std::filesystem::filesystem_error`.
std::filesystem::path documentsDirectory();

/// A status for the log: its message and, in parentheses, its number.
std::string errorMessage(OSStatus status);

}  // namespace krsdk::platform
