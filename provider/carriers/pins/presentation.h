#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "provider/carriers/container/carrier_ref.h"
#include "provider/carriers/pins/credentials.h"
#include "provider/support/status.h"

// Checking a password against the container or the carrier, and logging out again. Runs under a `CarrierLock`.
//
// `SCARD_E_INVALID_CHV` is a text that cannot be a password here, `SCARD_W_WRONG_CHV` a wrong one, and
// `SCARD_W_CHV_BLOCKED` the end of the tries.

namespace krsdk::csp {

/// What happens around the check of a password.
enum class Presentation : std::uint32_t {
  CompareWithKept = 0x1,  ///< A kept password decides alone.
  Keep = 0x2,
  Save = 0x4,  ///< As the default password, for later processes.
  KeepInProvider = 0x8,
};

inline constexpr Flags<Presentation> kCheckAndKeep{Presentation::CompareWithKept, Presentation::Keep};

/// The record for a credential of this carrier. A credential that takes no text ignores it.
Expected<PasswordRecord> CreateNewPassword(const current_params& carrier, AuthKind kind,
                                           std::optional<std::string_view> text);

/// Whether the configured policy allows `text` as a new password.
Status password_filter(const CarrierLayer& layer, std::string_view text);

Status ShowPassword(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, PasswordRecord password,
                    Flags<Presentation> mode);

/// Presents a text, or keeps it for the first write of a new container. `flags` are those of the provider parameter.
Status ShowTextPassword(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind,
                        std::optional<std::string_view> text, std::uint32_t flags);

/// Chooses the password, or none, under which a new container will be written.
Status save_password_for_future_use(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                    const std::optional<PasswordRecord>& password);

/// Logs the carrier out, and forgets the credential's password with the keys that it has unlocked.
Status LogoutOneAuth(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind);
/// The same for the main credential.
Status Logout(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

}  // namespace krsdk::csp
