#pragma once

#include <optional>

#include "provider/carriers/pins/credentials.h"
#include "provider/containers/load/header_info.h"

// Loading the private keys from a container's files. The caller holds the `CarrierLock`.

namespace krsdk::csp {

struct CRYPT_CONTAINER;
struct current_params;

/// Authenticates, and loads the keys for a rewrite: from the first copy of the key files, or else from the second.
///
/// It always goes back to the carrier, since the rewrite must know which copy is sound now, whatever other processes
/// have done since the last load.
Status load_exportable_container(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

/// Asks whether a user-protected key may be used: `NTE_SILENT_CONTEXT` if nobody can be asked, else success or
/// `SCARD_W_CANCELLED_BY_USER`.
Status ask_for_consent(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                       Status (&question)(CSP_CALL_CTX&, CRYPT_CONTAINER&));

/// The password that the key files are encrypted under, if they are. `NTE_SILENT_CONTEXT` if it cannot be had.
Expected<std::optional<PasswordRecord>> GetPasswordForLoadKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                              current_params& carrier);

/// Drops the keys that were loaded for a rewrite and not written.
void clear_unmasked_keys_info(current_params& carrier);

}  // namespace krsdk::csp
