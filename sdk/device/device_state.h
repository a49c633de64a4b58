#pragma once

#include <string>

// What the SDK learns about the device once, and keeps for the process.

namespace krsdk {

/// Empty until `loadUserAgent` has run.
std::string webViewUserAgent();
/// Runs on the main queue.
void loadUserAgent();

/// The device-integrity flag, computed on first need.
bool isDeviceCompromised();

/// Forgets the user agent, the latest location and the cached fingerprint.
void resetDeviceState();

}  // namespace krsdk
