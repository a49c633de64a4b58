#pragma once

#include <optional>
#include <string_view>

#include "provider/carriers/container/carrier_ref.h"
#include "provider/carriers/pins/credentials.h"
#include "provider/support/status.h"

// Giving a credential a new value. Runs under a `CarrierLock`. After a failure the old value holds.

namespace krsdk::csp {

/// A credential that is offered to authorise a change.
struct OfferedCredential {
  AuthKind kind;
  std::string_view text;
};

/// An empty `text` leaves a software container unprotected. Without `authority`, what is known has to do. A carrier
/// that wants another login first answers with its request for it, which the PIN window tells the plug-in in its own
/// words, and the entry layer a caller as not authenticated.
Status change_main_password(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                            const std::optional<OfferedCredential>& authority, AuthKind kind, std::string_view text);

/// Rewrites a software container under `password`, or without protection.
Status change_software_password(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                const std::optional<PasswordRecord>& password);

/// Makes the attached write set protect the keys by a password, or by nothing.
void plan_password_protection(current_params& carrier, bool has_password);

/// Has the carrier change a credential, on the authority of `old_kind`: the same credential, the unblocking one, or
/// `AuthKind::None` for whichever works.
Status ChangeAuthenthification(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                               AuthKind old_kind, const std::optional<PasswordRecord>& old_password,
                               const PasswordRecord& new_password);

/// Asks the user for the password of a container that is being created.
Status create_container_password_wnd(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

/// The same, when the carrier has refused the one that it was given.
Status SetNewHardwareContainerPassword(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

}  // namespace krsdk::csp
