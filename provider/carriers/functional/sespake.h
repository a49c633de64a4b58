#pragma once

#include "provider/carriers/container/carrier_ref.h"
#include "provider/carriers/pins/credentials.h"
#include "provider/support/status.h"

// Passwords that are proved to a carrier by RFC 8133 and never sent. Runs under a `CarrierLock`.

namespace krsdk::csp {

/// Proves the password, and begins secure messaging under the agreed key.
Status sespake_authenticate(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                            const PasswordRecord& password);

/// Gives the carrier a new password, and ends the secure messaging that the old one has begun.
Status sespake_change_password(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                               const PasswordRecord& password);

/// Ends secure messaging, if it has begun.
void drop_sm(current_params& carrier);

/// Offers the user to change a password whose counters are about to run out.
Status check_sespake_counters(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind);

}  // namespace krsdk::csp
