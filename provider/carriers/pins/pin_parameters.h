#pragma once

#include <cstdint>

#include <krsdk/csp/parameters.h>
#include <krsdk/csp/pins.h>

#include "provider/carriers/container/carrier_ref.h"
#include "provider/carriers/pins/credentials.h"
#include "provider/support/status.h"

// The provider parameters that present, change and forget PINs. Each works on the context's open container, and takes
// its `CarrierLock` itself. `flags` are those of the parameter.

namespace krsdk::csp {

/// Presents, asks for or forgets the main credential: `CRYPT_PIN_TEXT`, `CRYPT_PIN_ASK` or `CRYPT_PIN_NONE`.
Status kcar_set_pin(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_PIN_DESCRIPTOR& descriptor,
                    std::uint32_t flags);

/// Gives the main credential a new value, or none: `CRYPT_PIN_TEXT`, `CRYPT_PIN_ASK` or `CRYPT_PIN_NONE`.
Status kcar_change_pin(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_PIN_DESCRIPTOR& descriptor);

/// Presents the open container `protector` in place of a PIN; for a new container, chooses it.
Status kcar_set_pin_enc(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& protector);

/// Rewrites the keys under the protection of the open container `protector`.
Status kcar_change_pin_enc(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& protector);

/// Changes, presents, unblocks or logs out any one credential of the carrier.
Status kcar_change_auth(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_AUTH_CHANGE& change,
                        std::uint32_t flags);

/// Forgets kept and saved passwords: the container's, or on a context without one all of them. Every step is tried,
/// and the first failure reported.
Status kcar_clear_passwd(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::uint32_t flags);

/// Stops the saving and the use of stored passwords for as long as the container is open.
Status kcar_set_disable_passwords(CRYPT_CONTAINER& container, std::uint32_t value, std::uint32_t flags);

/// Checks that the context can take a PIN of this kind, and reads the header afresh: another process may have changed
/// the PIN. Runs under a `CarrierLock`.
Status prefix_pp_auth(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind,
                      bool forgetting = false);

}  // namespace krsdk::csp
