#pragma once

#include <string_view>

#include "provider/carriers/container/carrier_ref.h"
#include "provider/support/status.h"

// Questions to the user. Success, or true, is consent; a window that cannot be shown never gives it.

namespace krsdk::csp {

/// May a user-protected key be read?
Status carrier_wnd_read(CSP_CALL_CTX& call, CRYPT_CONTAINER& container);
/// May a user-protected key be written?
Status carrier_wnd_write(CSP_CALL_CTX& call, CRYPT_CONTAINER& container);
/// May the container's security level be lowered?
Status downgrade_secure_level_wnd(CSP_CALL_CTX& call, CRYPT_CONTAINER& container);
/// May the carrier in this reader be formatted?
Status ask_carrier_format(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::string_view reader);
/// May a document be signed that cannot be shown?
Status ask_unknown_format(CSP_CALL_CTX& call, CRYPT_CONTAINER& container);
/// Shall the parts of a split key be deleted with it?
bool carrier_delete_parts(CSP_CALL_CTX& call, CRYPT_CONTAINER& container);
/// Shall a password be changed whose counters are running out?
bool change_expiring_sespake_password(CSP_CALL_CTX& call, CRYPT_CONTAINER& container);

inline constexpr std::string_view kAutoFormatWarning =
    "After further wrong attempts the carrier may format itself, and all keys on it will be lost.";

/// Shows `kAutoFormatWarning`; true if the user has seen it.
bool auto_format_warning(CSP_CALL_CTX& call, CRYPT_CONTAINER& container);

/// Tells the user that the container's key may be used only until `end`, where a window can be shown.
void key_expiry_notice(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::string_view end);

}  // namespace krsdk::csp
