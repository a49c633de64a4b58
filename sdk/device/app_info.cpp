#include "sdk/device/app_info.h"

#include "platform/services.h"
#include "platform/text.h"

namespace krsdk {

AppInfo AppInfo::collect() {
  const auto app = platform::app();
  AppInfo info{.packageName = bundleIdentifier().value_or("")};
  const std::string version = app->version();
  const auto build = parseInteger(app->build());
  const std::string name = app->name();
  if (!version.empty() && build && !name.empty()) {
    info.appVersionName = repairUTF8(version);
    info.appVersionCode = *build;
    info.appName = repairUTF8(name);
  }
  return info;
}

Json toJson(const AppInfo& app) {
  return Json::Object{{"appVersionName", app.appVersionName},
                      {"appVersionCode", app.appVersionCode},
                      {"packageName", app.packageName},
                      {"appName", app.appName}};
}

AppInfo fromJson(const JsonDecoder& json, As<AppInfo>) {
  return {json.required<std::string>("appVersionName"), json.required<std::int64_t>("appVersionCode"),
          json.required<std::string>("packageName"), json.required<std::string>("appName")};
}

std::optional<std::string> bundleIdentifier() {
  std::string identifier = repairUTF8(platform::app()->identifier());
  return identifier.empty() ? std::nullopt : std::optional{std::move(identifier)};
}

}  // namespace krsdk
