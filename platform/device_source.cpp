#include <ifaddrs.h>
#include <netdb.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "platform/base/files.h"
#include "platform/base/ownership.h"
#include "platform/base/random.h"
#include "platform/service_slot.h"
#include "platform/services.h"

namespace krsdk::platform {
namespace {

namespace fs = std::filesystem;
using DeviceSlot = ServiceSlot<DeviceSource, DeviceSource>;

/// The value of the first of `variables` that has one.
std::string environmentValue(std::initializer_list<const char*> variables) {
  for (const char* variable : variables) {
    if (const char* value = std::getenv(variable); value && *value) {
      return value;
    }
  }
  return {};
}

std::string timeZoneIdentifier() {
  std::string zone = environmentValue({"TZ"});
  if (zone.empty()) {
    std::error_code ignored;
    zone = fs::read_symlink("/etc/localtime", ignored);
  }
  constexpr std::string_view kDatabase = "zoneinfo/";
  const std::size_t at = zone.find(kDatabase);
  return zone.substr(at != std::string::npos ? at + kDatabase.size() : zone.starts_with(':'));
}

/// "ru_RU" of "ru_RU.UTF-8".
std::string withoutEncoding(const std::string& locale) { return locale.substr(0, locale.find_first_of(".@")); }

}  // namespace

DeviceIdentity DeviceSource::identity() const {
  utsname system{};
  uname(&system);
  return {.modelIdentifier = system.machine,
          .model = system.sysname,
          .name = system.nodename,
          .systemVersion = system.release,
          .physicalMemory = std::max(0L, sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE)};
}

std::optional<std::string> DeviceSource::identifierForVendor() const {
  constexpr std::string_view kKey = "identifierForVendor";
  try {
    const FileLock lock{documentsDirectory() / "vendor.lock"};
    auto identifier = appDefaults()->value(kKey);
    if (!identifier) {
      identifier = makeUUID();
      appDefaults()->setValue(kKey, *identifier);
    }
    return identifier;
  } catch (const std::exception&) {
    return std::nullopt;  // One that could not be kept would identify nothing.
  }
}

bool DeviceSource::isCompromised() const { return geteuid() == 0; }

RegionalSettings DeviceSource::regionalSettings() const {
  RegionalSettings settings{timeZoneIdentifier(), withoutEncoding(environmentValue({"LC_ALL", "LC_MESSAGES", "LANG"}))};
  if (std::string language = settings.locale; !language.empty() && language != "C" && language != "POSIX") {
    std::replace(language.begin(), language.end(), '_', '-');
    settings.preferredLanguages.push_back(std::move(language));
  }
  return settings;
}

void use(std::shared_ptr<DeviceSource> service) { DeviceSlot::replace(std::move(service)); }
std::shared_ptr<DeviceSource> device() { return DeviceSlot::current(); }

std::optional<std::string> interfaceAddress(std::string_view name) {
  ifaddrs* first = nullptr;
  const Owned<ifaddrs, freeifaddrs> interfaces{getifaddrs(&first) == 0 ? first : nullptr};
  std::optional<std::string> address;
  for (const ifaddrs* entry = interfaces.get(); entry; entry = entry->ifa_next) {
    const int family = entry->ifa_addr ? entry->ifa_addr->sa_family : AF_UNSPEC;
    if ((family == AF_INET || family == AF_INET6) && entry->ifa_name && entry->ifa_name == name) {
      std::array<char, NI_MAXHOST> host{};
      getnameinfo(entry->ifa_addr, family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6), host.data(),
                  host.size(), nullptr, 0, NI_NUMERICHOST);
      address = host.data();
    }
  }
  return address;
}

}  // namespace krsdk::platform
