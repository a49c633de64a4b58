#pragma once

#include <optional>

#include "provider/carriers/container/carrier_ref.h"
#include "provider/carriers/container/documents.h"
#include "provider/carriers/pins/credentials.h"
#include "provider/support/status.h"

// Authenticating to a container: from what is known if that will do, else by asking the user. Everything here runs
// under a `CarrierLock`.

namespace krsdk::csp {

/// Tries what needs no user: a kept password, the carrier's own login, a protecting container, the parts of a split
/// key, a default or a saved password. False if none of them applies.
Expected<bool> AutoAuth(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind);

/// `AutoAuth`, and then the PIN window. `NTE_SILENT_CONTEXT` if a window is needed and none may be shown.
Status PerformAuth(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind);

/// With `to_confirm`, the user also confirms the signature, whether or not a PIN is needed.
Status PerformAuthAndAskSign(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind,
                             const SignedDocuments* to_confirm);
Status PerformAskSign(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                      const SignedDocuments& to_confirm);

/// Asks for the credential in the PIN window whatever is known, and unblocks it if it turns out to be blocked.
Status ask_for_credential(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind,
                          const SignedDocuments* to_confirm = nullptr);

/// Presents `password`, or without one authenticates to a container password automatically. Never shows a window:
/// `SCARD_W_CARD_NOT_AUTHENTICATED` instead.
Status DoSoftwareAuthentication(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind,
                                const std::optional<PasswordRecord>& password);

/// Opens the container's folder, with its password if the carrier wants that and it is known.
Status car_my_folder_open_with_restore_auth(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

/// Presents the password that the carrier was delivered with. `ERROR_NOT_SUPPORTED` if it has none.
Status GetDefaultPasswordFromMedia(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                   AuthKind kind);

/// Asks the selected applet for its credentials, and settles where their passwords are kept.
Status FillConstantAuthParams(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);
void DeleteAuthParams(current_params& carrier);

/// Forgets the credential's password, or whatever protects the container in its place.
void clear_all_authentication_info(current_params& carrier, AuthKind kind);

/// Whether `protector` is `carrier`, or has a key that is to be had only through it.
bool depends_on(CarrierRef protector, const current_params& carrier);

/// Lets go of the container whose key stands in for this one's password.
void clear_passwd_enc(current_params& carrier);

}  // namespace krsdk::csp
