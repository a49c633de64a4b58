#pragma once

#include <krsdk/json.h>

namespace krsdk {

/// The three descriptions of the device. They are only ever sent, so they are collected straight into JSON.
struct Device {
  /// For servers up to version 6 and identity verification: mostly fixed values, which those servers require.
  static Json::Object collectLegacy();
  /// Only the members that carry data.
  static Json::Object collect();
  /// Vendor identifier, languages, fonts and interface idiom.
  static Json::Object collectOsSpecific();
};

}  // namespace krsdk
