#pragma once

#include <string>

namespace krsdk {

/// The Keychain account of the device fingerprint.
inline constexpr const char* kFingerprintAccount = "krsdkFingerprint";

/// Identifies this installation to servers. Empty until it is loaded or stored.
std::string deviceFingerprint();
/// Reads the fingerprint from the Keychain, or makes it from the vendor and model identifiers.
void loadDeviceFingerprint(bool createIfMissing);
/// Adopts the fingerprint of an earlier installation.
void storeDeviceFingerprint(const std::string& fingerprint);
/// Empties the cached value; the Keychain item stays.
void forgetDeviceFingerprint();

}  // namespace krsdk
