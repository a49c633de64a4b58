#include "provider/support/resources.h"

#include <nl_types.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/fork_safe_mutex.h"
#include "platform/base/immortal.h"
#include "provider/support/config.h"
#include "provider/support/paths.h"

namespace krsdk::csp {
namespace {

constexpr std::chrono::seconds kDefaultTimeout{600};
constexpr std::chrono::seconds kLongestTimeout{std::numeric_limits<std::int32_t>::max()};
constexpr std::chrono::seconds kLongestBriefTimeout{60};

/// The set in which a message catalogue keeps the texts.
constexpr int kTextSet = 1;

/// The current message locale, by which a catalogue in another language is chosen.
std::string message_locale() {
  const char* const locale = std::setlocale(LC_MESSAGES, nullptr);
  return locale != nullptr ? locale : "C";
}

/// Where the message catalogue `name` is looked for, in this order: the system's catalogue search path, the folder
/// of the message locale beside the provider's default one and its LC_MESSAGES folder, and the default one.
std::vector<std::string> catalogue_candidates(const std::string& name) {
  std::vector<std::string> candidates{name};
  try {
    const std::filesystem::path& messages = csp_get_paths().messages;
    const std::filesystem::path language = messages / ".." / ".." / message_locale();
    candidates.push_back((language / name).string());
    candidates.push_back((language / "LC_MESSAGES" / name).string());
    candidates.push_back((messages / name).string());
  } catch (const std::exception&) {
    // Without its data folder the provider has only the system's catalogues.
  }
  return candidates;
}

/// The message catalogues that were asked for, each opened once, for as long as the process lives.
class MessageCatalogues {
 public:
  /// Null where no catalogue of that name is found.
  nl_catd find(std::string_view name) {
    const std::scoped_lock lock{mutex_};
    const auto found = opened_.find(name);
    if (found != opened_.end()) {
      return found->second;
    }
    return opened_.emplace(std::string{name}, open(std::string{name})).first->second;
  }

 private:
  static nl_catd open(const std::string& name) {
    for (const std::string& candidate : catalogue_candidates(name)) {
      const nl_catd catalogue = catopen(candidate.c_str(), NL_CAT_LOCALE);
      if (catalogue != reinterpret_cast<nl_catd>(-1)) {
        return catalogue;
      }
    }
    return nullptr;
  }

  /// Held briefly, around a catalogue's opening at the most, so that a forked child can take it afresh.
  ForkSafeMutex mutex_;
  std::map<std::string, nl_catd, std::less<>> opened_;
};

MessageCatalogues& message_catalogues() {
  static Immortal<MessageCatalogues> catalogues;
  return *catalogues;
}

// Made at load, before any thread can fork: a child forked while another thread made it would wait for that thread
// for ever at its own first use.
[[maybe_unused]] const bool madeAtLoad = (message_catalogues(), true);

/// The text of a catalogue file that takes the place of the compiled-in one.
std::optional<std::string_view> text_from_file(const Catalogue& catalogue, std::uint32_t id) {
  if (catalogue.file.empty() || id > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
    return std::nullopt;
  }
  const nl_catd file = message_catalogues().find(catalogue.file);
  if (file == nullptr) {
    return std::nullopt;
  }
  const char* const text = catgets(file, kTextSet, static_cast<int>(id), nullptr);
  return text != nullptr ? std::optional<std::string_view>{text} : std::nullopt;
}

}  // namespace

Expected<std::string_view> support_resource_string(const Catalogue& catalogue, std::uint32_t id) {
  if (const std::optional<std::string_view> text = text_from_file(catalogue, id)) {
    return *text;
  }
  return support_resource_name(catalogue, id);
}

Expected<std::string_view> support_resource_name(const Catalogue& catalogue, std::uint32_t id) {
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
