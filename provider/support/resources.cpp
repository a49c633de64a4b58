#include "provider/support/resources.h"

#include <algorithm>
#include <limits>

#include "provider/support/config.h"

namespace krsdk::csp {
namespace {

constexpr std::chrono::seconds kDefaultTimeout{600};
constexpr std::chrono::seconds kLongestTimeout{std::numeric_limits<std::int32_t>::max()};
constexpr std::chrono::seconds kLongestBriefTimeout{60};

}  // namespace

Expected<std::string_view> support_resource_string(const Catalogue& catalogue, std::uint32_t id) {
  for (const CatalogueText& entry : catalogue.texts) {
    if (entry.id == id) {
      return entry.text;
    }
  }
  return ERROR_RESOURCE_NOT_PRESENT;
}

Expected<std::string_view> support_resource_company(const Catalogue& catalogue) {
  if (catalogue.company.empty()) {
    return ERROR_RESOURCE_NOT_PRESENT;
  }
  return catalogue.company;
}

Expected<ByteView> support_resource_icon(const Catalogue& catalogue, std::uint32_t id) {
  for (const CatalogueIcon& entry : catalogue.icons) {
    if (entry.id == id) {
      return entry.image;
    }
  }
  return ERROR_RESOURCE_NOT_PRESENT;
}

DialogTimeouts support_get_dialog_timeouts() {
  const auto shared = support_registry_get_long(R"(\config\Parameters\dialog_timeout)");
  const auto own = support_registry_get_long(R"(\local\KeyDevices\dialog_timeout)");
  const std::chrono::seconds configured{own.value_or(shared.value_or(kDefaultTimeout.count()))};
  const auto full = configured.count() < 0 ? kLongestTimeout : std::min(configured, kLongestTimeout);
  return {full, std::min(full, kLongestBriefTimeout)};
}

}  // namespace krsdk::csp
