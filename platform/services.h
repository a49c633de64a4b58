#pragma once

#include <krsdk/platform.h>

// The services in use: the host's where it has given one, else the default.

namespace krsdk::platform {

std::shared_ptr<AppEnvironment> app();
std::shared_ptr<SystemLog> systemLog();
std::shared_ptr<AppDefaults> appDefaults();
std::shared_ptr<KeychainStore> keychain();
std::shared_ptr<DeviceSource> device();

/// The device clock's time, not corrected by the network.
Date deviceTime();

/// The real path of the app's Documents folder, created when missing. Throws `std::filesystem::filesystem_error`, and
/// `UntrustedFolder` if another user could change it.
std::filesystem::path documentsDirectory();

/// The numeric address that the system lists last for a network interface.
std::optional<std::string> interfaceAddress(std::string_view name);

/// A status for the log: its message and, in parentheses, its number.
std::string errorMessage(OSStatus status);

}  // namespace krsdk::platform
