#pragma once

#include <cstdint>
#include <string>

#include "provider/carriers/container/carrier_ref.h"
#include "provider/carriers/container/documents.h"
#include "provider/carriers/pins/credentials.h"
#include "provider/support/output_buffer.h"
#include "provider/support/status.h"

// The PIN windows. They run under a `CarrierLock`, and give `NTE_SILENT_CONTEXT` if they cannot be shown.

namespace krsdk::csp {

enum class PasswordWindowKind : std::uint32_t {
  Current = 1,
  New = 2,
  UnblockAndNew = 3,
  CurrentAndNew = 4,
};

enum class PasswordWindowMode {
  Confirm,  ///< Only the signature is confirmed.
  Ask,
  AskAndConfirm,
};

struct PasswordWindow {
  PasswordWindowKind kind = PasswordWindowKind::Current;
  AuthCode code{};
  AuthCode unblocking_code{};
  bool ask_current = false;
  PasswordWindowMode mode = PasswordWindowMode::Ask;
  const SignedDocuments* documents = nullptr;
  /// The window is there to change the credential: it succeeds only if the change does.
  bool reports_change = false;
};

/// What the user calls the credential: the reader's own word for it, or else the catalogue's.
Expected<std::string> create_password_term(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                           AuthCode code);

/// The state of the credentials that the window attached to a provider-wide context asks for.
Status kcar_pin_info_wnd(CRYPT_CONTAINER& container, OutputBuffer output);

/// Shows the PIN window, or the signing confirmation, through the plug-in, and gives its answer.
Status CallPasswordAndSignWindow(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                 const PasswordWindow& window);

/// Gets the password for the attached write set, unless one is kept. On a silent context a software container is
/// written without one.
Status create_password_wnd(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

/// Changes the credential `kind` on the authority of `old_kind`, which may be `AuthKind::None`.
Status change_password_wnd(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind old_kind,
                           AuthKind kind);
Status change_every_password_wnd(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

}  // namespace krsdk::csp
