#pragma once

#include <cstdint>

#include <krsdk/csp/parameters.h>

#include "provider/core/container.h"
#include "provider/support/output_buffer.h"

// The provider parameters through which a window learns what to show, and answers.

namespace krsdk::csp {

/// About the context's container, or on a provider-wide context about the window that is attached to it.
Status kcar_pin_info(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, OutputBuffer output);
Status kcar_auth_info(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, OutputBuffer output);
/// What the credential that `selector` names is called.
Expected<std::string> kcar_get_passwd_term(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::uint32_t selector);
Expected<std::uint32_t> kcar_should_close_autownd(CRYPT_CONTAINER& container);

/// Attaches a window to a provider-wide context, detaches it, or delivers its answer.
Status kcar_set_pin_wnd(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_WINDOW_ANSWER& answer);
Status kcar_change_pin_wnd(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_WINDOW_ANSWER& answer);

/// Lets the user choose a container, and gives its name.
Expected<std::string> kcar_select_container(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::uint32_t flags);

// The lists of the reader-selection window.
Status kcar_set_wnd_reader_info(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const void* record);
Status kcar_get_wnd_reader_list(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, OutputBuffer output,
                                std::uint32_t flags);
Status kcar_get_wnd_reader_icon(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, OutputBuffer output,
                                std::uint32_t flags);

}  // namespace krsdk::csp
