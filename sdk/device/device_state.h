#pragma once

#include <functional>
#include <string>

// What the SDK learns about the device once, and keeps for the process.

namespace krsdk {

/// Empty until a loader has run, and again after `resetDeviceState`.
std::string webViewUserAgent();
/// Reads the web view's user agent when it is run, on the main queue. Once `resetDeviceState` has run after the loader
/// was made, the loader stores nothing.
std::function<void()> userAgentLoader();

/// The device-integrity flag, computed on first need.
bool isDeviceCompromised();

/// Forgets the user agent, the latest location and the cached fingerprint.
void resetDeviceState();

}  // namespace krsdk
