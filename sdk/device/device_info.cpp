#include "sdk/device/device_info.h"

#include <fmt/format.h>

#include "platform/services.h"
#include "platform/text.h"
#include "sdk/device/device.h"
#include "sdk/device/device_state.h"
#include "sdk/logging/log.h"

namespace krsdk {
namespace {

using platform::SimCarrier;

enum class Form { Legacy, Current };

struct SimInfo {
  static Json collect() {
    logDebug(Category::events, "Adding sim-cards information");
    const std::vector<SimCarrier> carriers = platform::device()->simCarriers();
    const auto joined = [&](std::optional<std::string> SimCarrier::*field) {
      std::vector<std::string> values;
      for (const SimCarrier& carrier : carriers) {
        if (carrier.*field) {
          values.push_back(repairUTF8(*(carrier.*field)));
        }
      }
      return fmt::to_string(fmt::join(values, " | "));
    };
    return Json::Object{
        {"IMSI", ""},
        {"phoneType", ""},
        {"networkOperatorName", ""},
        {"simSerial", ""},
        {"roaming", 0},
        {"imei", ""},
        {"mmsAgent", ""},
        {"mmsUrl", ""},
        {"simOperatorName", joined(&SimCarrier::carrierName)},
        {"simCountryIso", joined(&SimCarrier::isoCountryCode)},
        {"networkCountryIso", joined(&SimCarrier::mobileCountryCode)},  // Despite its name.
        {"simCount", carriers.size()},
    };
  }
};

struct WifiInfo {
  static std::optional<std::string> localIPAddress() {
    return platform::interfaceAddress(platform::device()->networkInterfaceName());
  }
  static std::optional<std::string> currentSSID() { return platform::device()->currentSSID(); }

  static Json collect(Form form) {
    JsonEncoder wifi;
    if (form == Form::Legacy) {
      wifi.add("macAddress", "");
    }
    return wifi.add("localIp", localIPAddress().value_or(""))
        .add("SSID", repairUTF8(currentSSID().value_or("")))  // A network's name can be any bytes.
        .add("userAgent", webViewUserAgent());
  }
};

struct SensorInfo {
  /// No sensor is ever listed, but older servers expect the record.
  static Json blank() {
    return Json::Object{{"name", ""},    {"vendor", ""},  {"version", 0},   {"type", 0},
                        {"maxRange", 0}, {"minDelay", 0}, {"resolution", 0}};
  }
};

struct MemoryInfo {
  static std::string totalRAMInMegabytes() {
    constexpr std::int64_t kMebibyte = 1 << 20;
    return std::to_string(platform::device()->identity().physicalMemory / kMebibyte);
  }

  static Json collect(Form form) {
    JsonEncoder memory;
    memory.add("totalRAM", totalRAMInMegabytes()).add("totalInternalMemorySize", "");
    if (form == Form::Legacy) {
      memory.add("hasExternalSDCard", 0).add("totalExternalMemorySize", "");
    }
    return memory;
  }
};

}  // namespace

DeviceInfo DeviceInfo::collect() {
  return {.device = Device::collect(),
          .app = AppInfo::collect(),
          .wifi = WifiInfo::collect(Form::Current),
          .memory = MemoryInfo::collect(Form::Current),
          .iOS = Json::Object{{"device", Device::collectOsSpecific()}},
          .osName = "iOS"};
}

DeviceInfo DeviceInfo::collectLegacy(bool includeSimInfo) {
  return {.device = Device::collectLegacy(),
          .app = AppInfo::collect(),
          .sim = includeSimInfo ? std::optional{SimInfo::collect()} : std::nullopt,
          .wifi = WifiInfo::collect(Form::Legacy),
          .sensor = SensorInfo::blank(),
          .memory = MemoryInfo::collect(Form::Legacy)};
}

Json toJson(const DeviceInfo& info) {
  return JsonEncoder{}
      .add("device", info.device)
      .add("app", info.app)
      .add("sim", info.sim)
      .add("wifi", info.wifi)
      .add("sensor", info.sensor)
      .add("memory", info.memory)
      .add("location", info.location)
      .add("iOS", info.iOS)
      .add("osName", info.osName);
}

}  // namespace krsdk
