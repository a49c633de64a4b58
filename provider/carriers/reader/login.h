#pragma once

#include "provider/carriers/reader/api/login_api.h"
#include "provider/carriers/reader/api/password_store.h"

// Carries logins and password changes to the carrier, and asks it about its credentials.

namespace krsdk::csp {

/// `retries` is what the carrier says is left, whatever the result.
Status car_simple_login(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind,
                        PasswordText password, std::uint32_t& retries);
Status car_self_login(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind);
Status car_logout(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);
Status car_restore_default_login(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

inline bool is_login_request(Status answer) { return requested_login(answer.code()) != AuthKind::None; }

/// What becomes of the carrier's request for a login.
enum class LoginRequests { Return, Serve };

Status car_change_password_under_login(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                       const AuthChangeRequest& change, LoginRequests requests);
Status car_self_change(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind);
Status car_clear_tries(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthCode code);

Expected<Flags<ReaderPasswordFlag>> car_get_all_password_flags(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                               current_params& carrier);
Expected<AuthCode> car_auth_type(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                 AuthKind kind);
Expected<PasswordInfo> car_get_password_info(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                             AuthKind kind);
Expected<std::string> car_passwd_phrase(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                        AuthKind kind);
/// What the reader calls the credential, if it has a word of its own for it.
Expected<std::string> car_passwd_term(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                      AuthKind kind);

/// Success when logged in, else the login request or why there can be no login. `NTE_NOT_SUPPORTED` when logged in, but
/// the login must not be relied on.
Status car_get_auth_state(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthCode code);

// The password with which the carrier left the factory.
Expected<bool> car_is_default_password(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                       AuthCode code);
Expected<SecretBytes> car_get_default_password(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                               AuthCode code);

Expected<std::optional<SespakeCounters>> car_get_sespake_counters(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                                  current_params& carrier, AuthKind kind);
/// The curve for a new SESPAKE password: the most preferred one that the carrier offers and that is not banned.
Expected<CarrierCurve> car_get_new_sespake_oid(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                               AuthKind kind);

/// Where a credential's password is saved: for the carrier's PIN, and for every credential of a carrier that unblocks
/// by a change, under the carrier; for any other, under the container's folder.
SavedPasswordKey saved_password_key(const CRYPT_CONTAINER& container, const current_params& carrier, AuthKind kind);
/// `ERROR_FILE_NOT_FOUND` if none is saved, `NTE_PERM` if saved passwords are switched off.
Expected<SecretBytes> car_get_default_passwd(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                             AuthKind kind);
Status car_passwd_default_set(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind,
                              const SecretBytes& password);
/// Does nothing for the unblocking credential, which is never saved.
Status car_passwd_default_clear(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind);

}  // namespace krsdk::csp
