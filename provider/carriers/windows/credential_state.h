#pragma once

#include <krsdk/csp/ui_plugin.h>

#include "provider/carriers/pins/credentials.h"
#include "provider/support/status.h"

namespace krsdk::csp {

struct CRYPT_CONTAINER;
struct CSP_CALL_CTX;
struct current_params;

/// What a PIN window, and provider parameter 120, tell of the credential `code` and of the one that unblocks it, if
/// that is another: the tries left, out of how many, the SESPAKE counters, and whether each is blocked or still needed.
Status read_credential_state(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthCode code,
                             AuthCode unblocking, UiCredentialState& state);

}  // namespace krsdk::csp
