#include <fmt/core.h>

#include <krsdk/facade.h>

#include "platform/base/immortal.h"
#include "platform/text.h"
#include "sdk/common/resources.h"

namespace krsdk {
namespace {

std::string withoutEntities(std::string text) {
  constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [entity, character] : kEntities) {
    for (std::size_t at = 0; (at = text.find(entity, at)) != std::string::npos; ++at) {
      text.replace(at, entity.size(), character);
    }
  }
  return text;
}

/// The value of `key` in an XML property list of one flat dictionary, if it is of the element type `type`.
std::optional<std::string> plistValue(std::string_view plist, std::string_view key, std::string_view type) {
  const std::string keyElement = fmt::format("<key>{}</key>", key);
  const std::size_t keyAt = plist.find(keyElement);
  if (keyAt == std::string_view::npos) {
    return std::nullopt;
  }
  plist.remove_prefix(std::min(plist.find('<', keyAt + keyElement.size()), plist.size()));
  if (plist.starts_with(fmt::format("<{}/>", type))) {
    return "";
  }
  const std::string opening = fmt::format("<{}>", type);
  const std::size_t end = plist.find(fmt::format("</{}>", type));
  if (!plist.starts_with(opening) || end == std::string_view::npos) {
    return std::nullopt;
  }
  return withoutEntities(std::string{plist.substr(opening.size(), end - opening.size())});
}

BuildInfo loadBuildInfo() {
  const auto plist = readResource("BuildInfo.plist");
  if (!plist) {
    return {"KRSDKGost", KRSDK_VERSION, KRSDK_BUILD_NUMBER, KRSDK_COMMIT};
  }
  const auto name = plistValue(*plist, "productName", "string");
  const auto version = plistValue(*plist, "marketingVersion", "string");
  const auto number = parseInteger(plistValue(*plist, "buildNumber", "integer").value_or(""));
  const auto commit = plistValue(*plist, "commit", "string");
  return name && version && number && commit ? BuildInfo{*name, *version, *number, *commit} : BuildInfo{};
}

}  // namespace

std::string BuildInfo::description() const {
  return fmt::format("{} {} ({}) {}", productName, marketingVersion, buildNumber, commit);
}

Json BuildInfo::encode() const {
  return Json::Object{{"productName", productName},
                      {"marketingVersion", marketingVersion},
                      {"buildNumber", buildNumber},
                      {"commit", commit}};
}

std::string KRSDK::version() { return KRSDK_VERSION; }

const BuildInfo& KRSDK::buildInfo() {
  static const Immortal<BuildInfo> info{loadBuildInfo()};
  return *info;
}

}  // namespace krsdk
