#include "sdk/common/resources.h"

#include "platform/base/files.h"
#include "sdk/common/settings.h"

namespace krsdk {

std::optional<std::string> readResource(const std::string& name) {
  const std::filesystem::path bundle = settings().resourcesBundle.load();
  try {
    const auto content = bundle.empty() ? std::nullopt : readFileIfPresent(bundle / name);
    return content ? std::optional<std::string>{asText(*content)} : std::nullopt;
  } catch (const std::filesystem::filesystem_error&) {
    return "";
  }
}

}  // namespace krsdk
