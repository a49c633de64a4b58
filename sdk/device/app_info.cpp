#include "sdk/device/app_info.h"

#include "platform/services.h"
#include "platform/text.h"

namespace krsdk {

AppInfo AppInfo::collect() {
  const auto app = platform::app();
  AppInfo info{.packageName = bundleIdentifier().value_or("")};
  if (const auto build = parseInteger(app->build())) {
    info.appVersionName = repairUTF8(app->version());
    info.appVersionCode = *build;
    info.appName = repairUTF8(app->name());
  }
  return info;
}

Json toJson(const AppInfo& app) {
  return Json::Object{{"appVersionName", app.appVersionName},
                      {"appVersionCode", app.appVersionCode},
                      {"packageName", app.packageName},
                      {"appName", app.appName}};
}

std::optional<std::string> bundleIdentifier() {
  std::string identifier = repairUTF8(platform::app()->identifier());
  return identifier.empty() ? std::nullopt : std::optional{std::move(identifier)};
}

}  // namespace krsdk
