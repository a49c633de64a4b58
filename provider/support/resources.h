#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include <krsdk/csp/catalogue.h>

#include "provider/support/status.h"

// What the provider and its modules show to people: texts, icons, and the settings of their windows.

namespace krsdk::csp {

// Each gives `ERROR_RESOURCE_NOT_PRESENT` for what the catalogue does not have.
Expected<std::string_view> support_resource_string(const Catalogue& catalogue, std::uint32_t id);
/// A text by which the rest of the system knows something, such as a reader's nickname: always the compiled-in one,
/// since a catalogue file may change only what a person reads.
Expected<std::string_view> support_resource_name(const Catalogue& catalogue, std::uint32_t id);
Expected<std::string_view> support_resource_company(const Catalogue& catalogue);
Expected<ByteView> support_resource_icon(const Catalogue& catalogue, std::uint32_t id);

/// The language of every catalogue: English (United States).
constexpr std::uint16_t support_wnd_language_get() { return 0x0409; }

struct DialogTimeouts {
  std::chrono::seconds full;
  std::chrono::seconds brief;  ///< `full`, but a minute at most.
};

DialogTimeouts support_get_dialog_timeouts();

}  // namespace krsdk::csp
