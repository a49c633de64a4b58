#include "provider/carriers/reader/login.h"

#include "provider/carriers/container/carrier_layer.h"
#include "provider/carriers/pins/password_cache.h"
#include "provider/carriers/reader/api/key_api.h"
#include "provider/carriers/reader/restore.h"

namespace krsdk::csp {
namespace {

/// Runs `ask`, but hands the answers that `is_for_caller` accepts to the caller instead of acting on them.
template <typename Ask, typename Predicate>
Status with_restore_except(const ReaderCall& context, const Attempts& attempts, Ask ask, Predicate is_for_caller,
                           const char* operation = __builtin_FUNCTION()) {
  Status answer;
  const auto attempt = [&](const SUPSYS_CONTEXT& reader) {
    answer = ask(reader);
    return is_for_caller(answer) ? Status{} : answer;
  };
  RETURN_IF_FAILED(with_restore(context, attempts, attempt, operation));
  return answer;
}

SavedPasswordKey password_key_of(const CRYPT_CONTAINER& container, const current_params& carrier, bool with_folder) {
  const CarrierNames& names = carrier.names();
  SavedPasswordKey key{
      container.flags.has(AcquireFlag::MachineKeyset),
      names.carrier_type,
      get_unique_for_password_string(names.media_unique, carrier.auth.flags.has(AuthFlag::CutUniqueName)),
      {}};
  if (with_folder) {
    // A key without a folder would stand for every container of the carrier.
    const bool has_folder = carrier.kind.has(CarrierKind::Folders) && !carrier.folder_name().empty();
    key.folder = has_folder ? carrier.folder_name() : names.container;
  }
  return key;
}

/// Earlier releases filed a password without the folder whenever the carrier's PIN opened the keys, and with it for a
/// carrier that unblocks by a change. What they saved is still honoured, and goes when it is cleared or saved anew.
/// Nothing if they filed it where it is filed now.
std::optional<SavedPasswordKey> earlier_password_key(const CRYPT_CONTAINER& container, const current_params& carrier,
                                                     AuthKind kind) {
  const bool with_folder = kind != AuthKind::CarrierPin && carrier.auth.main_kind() != AuthKind::CarrierPin;
  const bool now_with_folder = kind != AuthKind::CarrierPin && !carrier.auth.flags.has(AuthFlag::UnblockByChange);
  if (with_folder == now_with_folder) {
    return std::nullopt;
  }
  return password_key_of(container, carrier, with_folder);
}

}  // namespace

Status car_simple_login(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind,
                        PasswordText password, std::uint32_t& retries) {
  return with_restore({call, container, carrier}, {},
                      [&](const auto& reader) { return rdr_login_ex(reader, kind, password, retries); });
}

Status car_self_login(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind) {
  return with_restore({call, container, carrier}, {},
                      [&](const auto& reader) { return rdr_self_login_ex(reader, kind); });
}

Status car_logout(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  return with_restore({call, container, carrier}, {.needs = kNeedsApplet, .keep_last_answer = true}, rdr_logout);
}

Status car_restore_default_login(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  const Attempts attempts{.action = {.kind = PendingAction::Kind::RestoreDefaultLogin},
                          .finishing_logins = {AuthKind::Puk, AuthKind::CarrierPin}};
  return with_restore({call, container, carrier}, attempts, rdr_restore_default_login);
}

Status car_change_password_under_login(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                       const AuthChangeRequest& change, LoginRequests requests) {
  return with_restore_except(
      {call, container, carrier}, {}, [&](const auto& reader) { return rdr_auth_change(reader, change); },
      [&](Status answer) { return requests == LoginRequests::Return && is_login_request(answer); },
      "crdr_login_change");
}

Status car_self_change(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind) {
  return with_restore({call, container, carrier}, {},
                      [&](const auto& reader) { return rdr_self_change(reader, kind); });
}

Status car_clear_tries(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthCode code) {
  const Attempts attempts{.action = {.kind = PendingAction::Kind::ClearTries, .credential = code},
                          .finishing_logins = {AuthKind::Puk}};
  return with_restore({call, container, carrier}, attempts,
                      [&](const auto& reader) { return rdr_clear_tries(reader, code); });
}

Expected<Flags<ReaderPasswordFlag>> car_get_all_password_flags(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                               current_params& carrier) {
  return with_restore({call, container, carrier}, {kNeedsApplet}, rdr_all_password_flags);
}

Expected<AuthCode> car_auth_type(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                 AuthKind kind) {
  return with_restore({call, container, carrier}, {kNeedsApplet},
                      [&](const auto& reader) { return rdr_password_type(reader, kind); });
}

Expected<PasswordInfo> car_get_password_info(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                             AuthKind kind) {
  return with_restore({call, container, carrier}, {kNeedsApplet},
                      [&](const auto& reader) { return rdr_get_password_info(reader, kind); });
}

Expected<std::string> car_passwd_phrase(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                        AuthKind kind) {
  return with_restore({call, container, carrier}, {},
                      [&](const auto& reader) { return rdr_passwd_phrase(reader, kind); });
}

Expected<std::string> car_passwd_term(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                      AuthKind kind) {
  return with_restore({call, container, carrier}, {},
                      [&](const auto& reader) { return rdr_passwd_term(reader, kind); });
}

Status car_get_auth_state(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthCode code) {
  RETURN_IF_FAILED(with_restore_except(
      {call, container, carrier}, {kNeedsApplet},
      [&](const auto& reader) { return rdr_get_auth_state(reader, code.kind()); }, is_login_request));
  return code.method() == AuthMethod::Sespake || carrier.no_stored_passwords ? NTE_NOT_SUPPORTED : ERROR_SUCCESS;
}

Expected<bool> car_is_default_password(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                       AuthCode code) {
  return with_restore({call, container, carrier}, {kNeedsApplet},
                      [&](const auto& reader) { return rdr_exist_default_password(reader, code.kind()); });
}

Expected<SecretBytes> car_get_default_password(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                               AuthCode code) {
  return with_restore({call, container, carrier}, {kNeedsApplet},
                      [&](const auto& reader) { return rdr_get_default_password(reader, code); });
}

Expected<std::optional<SespakeCounters>> car_get_sespake_counters(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                                  current_params& carrier, AuthKind kind) {
  return with_restore({call, container, carrier}, {},
                      [&](const auto& reader) { return rdr_get_sespake_counters(reader, kind); });
}

Expected<CarrierCurve> car_get_new_sespake_oid(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                               AuthKind kind) {
  ASSIGN_OR_RETURN(const auto offered, with_restore({call, container, carrier}, {}, [&](const auto& reader) {
                     return rdr_get_sespake_algids(reader, kind);
                   }));
  const bool edwards = (carrier.sm_params.flags & kSmEdwardsCurves) != 0;
  return find_suitable_crypt_params(carrier.layer.settings, offered, edwards);
}

SavedPasswordKey saved_password_key(const CRYPT_CONTAINER& container, const current_params& carrier, AuthKind kind) {
  const bool for_carrier = kind == AuthKind::CarrierPin || carrier.auth.flags.has(AuthFlag::UnblockByChange);
  return password_key_of(container, carrier, !for_carrier);
}

Expected<SecretBytes> car_get_default_passwd(const CRYPT_CONTAINER& container, const current_params& carrier,
                                             AuthKind kind) {
  if (carrier.no_saving) {
    return NTE_PERM;
  }
  auto password = rdr_passwd_default_get(saved_password_key(container, carrier, kind));
  if (const std::optional<SavedPasswordKey> earlier = earlier_password_key(container, carrier, kind);
      earlier && password.status() == ERROR_FILE_NOT_FOUND) {
    password = rdr_passwd_default_get(*earlier);
  }
  if (password.ok() && password->size() > kMaxPasswordLength) {
    return SCARD_W_SECURITY_VIOLATION;
  }
  return password;
}

Status car_passwd_default_set(const CRYPT_CONTAINER& container, const current_params& carrier, AuthKind kind,
                              const SecretBytes& password) {
  RETURN_IF_FAILED(rdr_passwd_default_set(saved_password_key(container, carrier, kind), password));
  const std::optional<SavedPasswordKey> earlier = earlier_password_key(container, carrier, kind);
  return earlier ? rdr_passwd_default_erase(*earlier) : Status{};
}

Status car_passwd_default_clear(const CRYPT_CONTAINER& container, const current_params& carrier, AuthKind kind) {
  if (kind == carrier.auth.unblocking_kind()) {
    return {};
  }
  const Status cleared = rdr_passwd_default_clear(saved_password_key(container, carrier, kind));
  const std::optional<SavedPasswordKey> earlier = earlier_password_key(container, carrier, kind);
  const Status erased = earlier ? rdr_passwd_default_erase(*earlier) : Status{};
  return cleared.failed() ? cleared : erased;
}

}  // namespace krsdk::csp
