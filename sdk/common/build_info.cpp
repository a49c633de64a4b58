#include <map>
#include <vector>

#include <fmt/core.h>

#include <krsdk/facade.h>

#include "platform/base/made_once.h"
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

/// One tag of an XML document, with where it begins and ends.
struct Tag {
  std::string_view name;
  bool closes = false;
  bool isEmpty = false;
  std::size_t begin = 0;
  std::size_t end = 0;
};

/// The tags of `text` in order, without declarations, comments and processing instructions. Nothing if one is cut off.
std::optional<std::vector<Tag>> tagsOf(std::string_view text) {
  std::vector<Tag> tags;
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at)) {
    const std::string_view rest = text.substr(at);
    const std::string_view terminator = rest.starts_with("<!--") ? "-->" : rest.starts_with("<?") ? "?>" : ">";
    const std::size_t end = text.find(terminator, at + 1);
    if (end == std::string_view::npos) {
      return std::nullopt;
    }
    const std::size_t next = end + terminator.size();
    if (!rest.starts_with("<!") && !rest.starts_with("<?")) {
      std::string_view body = text.substr(at + 1, end - at - 1);
      Tag tag{.closes = body.starts_with('/'), .isEmpty = body.ends_with('/'), .begin = at, .end = next};
      body.remove_prefix(tag.closes ? 1 : 0);
      tag.name = body.substr(0, body.find_first_of(" \t\r\n/"));
      tags.push_back(tag);
    }
    at = next;
  }
  return tags;
}

/// A value of the top-level dictionary: its element type, and the text inside it where that is all it holds.
struct PlistValue {
  std::string_view type;
  std::string_view text;
};

using Dictionary = std::map<std::string, PlistValue, std::less<>>;

/// The keys of the top-level dictionary of an XML property list and their values. A nested dictionary or array counts
/// as one value, whose own keys are not read. Nothing if the document is not such a list.
std::optional<Dictionary> topLevelDictionary(std::string_view plist) {
  const auto tags = tagsOf(plist);
  if (!tags || tags->size() < 2 || (*tags)[0].name != "plist" || (*tags)[1].name != "dict" || (*tags)[1].closes) {
    return std::nullopt;
  }
  Dictionary values;
  if ((*tags)[1].isEmpty) {
    return values;
  }
  const auto textBetween = [&](const Tag& opening, const Tag& closing) {
    return plist.substr(opening.end, closing.begin - opening.end);
  };
  for (std::size_t i = 2; i < tags->size();) {
    const Tag& key = (*tags)[i];
    if (key.name == "dict" && key.closes) {
      return values;
    }
    if (i + 2 >= tags->size()) {
      return std::nullopt;
    }
    const Tag& keyEnd = (*tags)[i + 1];
    if (key.name != "key" || key.closes || key.isEmpty || keyEnd.name != "key" || !keyEnd.closes) {
      return std::nullopt;
    }
    const Tag& value = (*tags)[i + 2];
    if (value.closes) {
      return std::nullopt;
    }
    std::size_t last = i + 2;  // The value's closing tag.
    for (int depth = value.isEmpty ? 0 : 1; depth > 0;) {
      if (++last == tags->size()) {
        return std::nullopt;
      }
      const Tag& inner = (*tags)[last];
      depth += inner.isEmpty ? 0 : inner.closes ? -1 : 1;
    }
    const bool isPlain = last == i + 3 && (*tags)[last].name == value.name;
    values.try_emplace(std::string{textBetween(key, keyEnd)},
                       PlistValue{value.name, isPlain ? textBetween(value, (*tags)[last]) : std::string_view{}});
    i = last + 1;
  }
  return std::nullopt;
}

/// The value of `key` in the top-level dictionary, if it is of the element type `type`.
std::optional<std::string> plistValue(const Dictionary& values, std::string_view key, std::string_view type) {
  const auto value = values.find(key);
  if (value == values.end() || value->second.type != type) {
    return std::nullopt;
  }
  return withoutEntities(std::string{value->second.text});
}

BuildInfo loadBuildInfo() {
  const auto plist = readResource("BuildInfo.plist");
  if (!plist) {
    return {"KRSDKGost", KRSDK_VERSION, KRSDK_BUILD_NUMBER, KRSDK_COMMIT};
  }
  const auto values = topLevelDictionary(*plist);
  if (!values) {
    return {};
  }
  const auto name = plistValue(*values, "productName", "string");
  const auto version = plistValue(*values, "marketingVersion", "string");
  const auto number = parseInteger(plistValue(*values, "buildNumber", "integer").value_or(""));
  const auto commit = plistValue(*values, "commit", "string");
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
  static constinit MadeOnce<BuildInfo> info;
  return info.get(loadBuildInfo);
}

}  // namespace krsdk
