#include "sdk/device/device.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "platform/crypto/sha256.h"
#include "platform/json_coding.h"
#include "platform/services.h"
#include "platform/text.h"
#include "sdk/device/device_state.h"

namespace krsdk {
namespace {

using platform::UserInterfaceIdiom;

constexpr RawValue<UserInterfaceIdiom> kIdioms[] = {
    {UserInterfaceIdiom::unspecified, "unspecified"},
    {UserInterfaceIdiom::phone, "phone"},
    {UserInterfaceIdiom::pad, "pad"},
    {UserInterfaceIdiom::tv, "tv"},
    {UserInterfaceIdiom::carPlay, "carPlay"},
    {UserInterfaceIdiom::mac, "mac"},
};

std::string_view description(UserInterfaceIdiom idiom) {
  const std::string_view text = rawValueIn(kIdioms, idiom);
  return text.empty() ? "undefined" : text;
}

std::int64_t majorVersion(std::string_view version) {
  version.remove_prefix(std::min(version.find_first_not_of('.'), version.size()));
  return parseInteger(version.substr(0, version.find('.'))).value_or(0);
}

std::string sortedAndJoined(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return fmt::to_string(fmt::join(names, ""));
}

std::string digestOf(std::string_view text) { return hexString(platform::sha256(asBytes(text))); }

std::string fontDigest(std::vector<std::string> names) {
  std::string joined = sortedAndJoined(std::move(names));
  std::erase(joined, ' ');
  return digestOf(joined);
}

// A host may hand over any bytes or numbers, and a single text that is no UTF-8, or a number that is not finite, would
// make every request that carries the device data unsendable. What is only hashed stays as it came: the digests are of
// the host's own bytes.

platform::DeviceIdentity identityOf(const platform::DeviceSource& source) {
  platform::DeviceIdentity identity = source.identity();
  for (std::string* text : {&identity.modelIdentifier, &identity.model, &identity.name, &identity.systemVersion}) {
    *text = repairUTF8(*text);
  }
  return identity;
}

platform::RegionalSettings regionalSettingsOf(const platform::DeviceSource& source) {
  platform::RegionalSettings region = source.regionalSettings();
  region.timeZone = repairUTF8(region.timeZone);
  region.locale = repairUTF8(region.locale);
  for (std::string& language : region.preferredLanguages) {
    language = repairUTF8(language);
  }
  return region;
}

std::string identifierForVendorOf(const platform::DeviceSource& source) {
  return repairUTF8(source.identifierForVendor().value_or(""));
}

/// JSON has no form for the rest.
double finiteOrZero(double size) { return std::isfinite(size) ? size : 0; }

}  // namespace

Json::Object Device::collect() {
  const auto source = platform::device();
  const platform::DeviceIdentity identity = identityOf(*source);
  const platform::Screen screen = source->screen();
  const platform::RegionalSettings region = regionalSettingsOf(*source);
  return {
      {"manufacturer", "Apple"},  // Servers know the SDK by this, on any hardware.
      {"model", identity.modelIdentifier},
      {"product", identity.model},
      {"osVersion", identity.systemVersion},
      {"sdkVersion", majorVersion(identity.systemVersion)},
      {"name", identity.name},
      {"screenDensity", doubleText(screen.nativeScale)},
      {"screenHeight", std::llround(std::trunc(screen.height))},
      {"screenWidth", std::llround(std::trunc(screen.width))},
      {"simulator", 0},
      {"timeZone", region.timeZone},
      {"locale", region.locale},
      {"root", isDeviceCompromised() ? 1 : 0},
  };
}

Json::Object Device::collectLegacy() {
  Json::Object device = collect();
  device.set("deviceID", identifierForVendorOf(*platform::device()));
  device.set("buildVersionCodeName", "REL");
  device.set("buildTime", 0);
  device.set("defaultBrowser", "Safari");
  device.set("certificates", Json::Array{});
  for (const char* key :
       {"releaseBuildVersion", "fingerprint", "hardware", "radioVersion", "device", "board", "displayVersion",
        "buildBrand", "buildHost", "buildUser", "serial", "bootloader", "defaultSms", "cpu"}) {
    device.set(key, "");
  }
  return device;
}

Json::Object Device::collectOsSpecific() {
  const auto source = platform::device();
  const platform::RegionalSettings region = regionalSettingsOf(*source);
  const platform::Fonts fonts = source->fonts();
  std::vector<std::string> families;
  std::vector<std::string> fontNames;
  for (const auto& [family, names] : fonts.namesByFamily) {
    families.push_back(family);
    fontNames.insert(fontNames.end(), names.begin(), names.end());
  }
  return {
      {"identifierForVendor", identifierForVendorOf(*source)},
      {"availableLocaleIdentifiers", digestOf(sortedAndJoined(region.availableLocales))},
      {"preferredLanguages", fmt::to_string(fmt::join(region.preferredLanguages, ", "))},
      {"systemFont", repairUTF8(fonts.systemFontName)},
      {"familyNames", fontDigest(families)},
      {"fontNamesForFamilyName", fontDigest(fontNames)},
      {"userInterfaceIdiom", description(source->identity().idiom)},
      {"smallSystemFontSize", finiteOrZero(fonts.smallSystemFontSize)},
      {"labelFontSize", finiteOrZero(fonts.labelFontSize)},
      {"buttonFontSize", finiteOrZero(fonts.buttonFontSize)},
      {"systemFontSize", finiteOrZero(fonts.systemFontSize)},
  };
}

}  // namespace krsdk
