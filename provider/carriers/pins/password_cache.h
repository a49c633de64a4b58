#pragma once

#include <optional>
#include <string>

#include "provider/carriers/container/carrier_names.h"
#include "provider/carriers/container/carrier_ref.h"
#include "provider/carriers/pins/credentials.h"

// Accepted passwords are kept, so that later operations need not ask again. The functions run under a `CarrierLock`.

namespace krsdk::csp {

/// The kept password of a credential, if there is one that is not out of date.
std::optional<PasswordRecord> GetMyPassword(const current_params& carrier, AuthKind kind);

/// Keeps the password at the position that its kind has in this container.
Status SetMyPassword(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                     const PasswordRecord& password);
Status SetMyPasswordEx(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                       const PasswordRecord& password, AuthPosition position);

/// Forgets the password wherever it is kept.
void DeleteMyPassword(current_params& carrier, AuthKind kind);

/// Makes every password of this credential that any open container of the process keeps out of date: the provider has
/// changed it, or the carrier has refused a kept one. None of them is presented again, so none spends a try.
void note_credential_change(current_params& carrier, AuthKind kind);
void DeleteAllMyPasswords(current_params& carrier);

/// Empties the provider-wide cache.
void clear_password_cache(CarrierLayer& layer);

/// The part of a medium's unique name under which its passwords are kept and saved.
std::string get_unique_for_password_string(std::string_view media_unique, bool cut);

/// What a password is filed under in the provider-wide cache.
Expected<std::string> getUniqueUserString(std::string_view sid, const CarrierNames& names, AuthKind kind,
                                          bool cut_unique_name);

/// For a reader module's callback: a kept PIN that is meant for the carrier. `NTE_BAD_KEY_STATE` for any other
/// credential, `ERROR_FILE_NOT_FOUND` if none is kept.
Expected<SecretBytes> get_cached_carrier_pin(const current_params& carrier, AuthKind kind);

}  // namespace krsdk::csp
