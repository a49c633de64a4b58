#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <krsdk/csp/ui_plugin.h>

#include "provider/core/container.h"
#include "provider/support/status.h"

// The provider's own texts, in the window language, and the message windows of the plug-in.

namespace krsdk::csp {

struct current_params;

/// `NTE_BAD_KEY_STATE` if the catalogue has no such text.
Expected<std::string> kcar_get_export_utf8_string(std::uint32_t id);

/// The text, " - " and the provider's title.
Expected<std::string> get_full_title(std::uint32_t id);

/// Puts `host` and then `term` into the places that "%s" marks in `message`. They are text, never a format.
std::string include_strings_to_string(std::string_view message, std::string_view host, std::string_view term);

/// Shows `text` in a message window: the plug-in's answer, `NTE_SILENT_CONTEXT` where there is none to show it.
Status carrier_wnd_warning_ex(const CRYPT_CONTAINER& container, std::string_view text, UiMessageType type);

}  // namespace krsdk::csp
