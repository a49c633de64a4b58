#include "provider/carriers/reader/login.h"

#include "platform/text.h"
#include "provider/carriers/container/carrier_layer.h"
#include "provider/carriers/pins/password_cache.h"
#include "provider/carriers/reader/api/key_api.h"
#include "provider/carriers/reader/folders.h"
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

/// Whether a password filed without case under the key can only be this container's: the key names no folder, or no
/// other folder of the carrier has the same name but for case. Not when the carrier cannot tell.
bool fits_only_this_container(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                              const SavedPasswordKey& key) {
  if (key.folder.empty() || !carrier.kind.has(CarrierKind::Folders)) {
    return true;
  }
  Expected<FolderEnumeration> folders = car_folder_enum_open(call, container, carrier);
  if (folders.failed()) {
    return false;
  }
  while (true) {
    const Expected<std::string> folder = car_folder_enum_next(call, container, carrier, *folders);
    if (folder.status() == ERROR_FILE_NOT_FOUND || folder.status() == ERROR_NO_MORE_ITEMS) {
      return true;
    }
    if (folder.failed() || (*folder != key.folder && equalIgnoringCase(*folder, key.folder))) {
      return false;
    }
  }
}

/// Which copies filed without case a change of the key's password is to take along: none that may be another's.
CaseBlindCopies case_blind_copies_of(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                     const SavedPasswordKey& key) {
  const bool none = rdr_passwd_default_get_case_blind(key).status() == ERROR_FILE_NOT_FOUND;
  return none || fits_only_this_container(call, container, carrier, key) ? CaseBlindCopies::Include
                                                                         : CaseBlindCopies::Skip;
}

/// The password saved under the key, or where it can only be this container's, one filed without case.
Expected<SecretBytes> saved_password(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                     const SavedPasswordKey& key) {
  Expected<SecretBytes> password = rdr_passwd_default_get(key);
  if (password.ok()) {
    return password;
  }
  Expected<SecretBytes> case_blind = rdr_passwd_default_get_case_blind(key);
  if (case_blind.ok() && fits_only_this_container(call, container, carrier, key)) {
    return case_blind;
  }
  return password.status() == ERROR_FILE_NOT_FOUND && case_blind.failed() ? case_blind : password;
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

Expected<SecretBytes> car_get_default_passwd(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                             AuthKind kind) {
  if (carrier.no_saving) {
    return NTE_PERM;
  }
  auto password = saved_password(call, container, carrier, saved_password_key(container, carrier, kind));
  if (const std::optional<SavedPasswordKey> earlier = earlier_password_key(container, carrier, kind);
      earlier && password.status() == ERROR_FILE_NOT_FOUND) {
    password = saved_password(call, container, carrier, *earlier);
  }
  if (password.ok() && password->size() > kMaxPasswordLength) {
    return SCARD_W_SECURITY_VIOLATION;
  }
  return password;
}

Status car_passwd_default_set(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind,
                              const SecretBytes& password) {
  const SavedPasswordKey key = saved_password_key(container, carrier, kind);
  RETURN_IF_FAILED(rdr_passwd_default_set(key, password, case_blind_copies_of(call, container, carrier, key)));
  const std::optional<SavedPasswordKey> earlier = earlier_password_key(container, carrier, kind);
  return earlier ? rdr_passwd_default_erase(*earlier, case_blind_copies_of(call, container, carrier, *earlier))
                 : Status{};
}

Status car_passwd_default_clear(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                AuthKind kind) {
  if (kind == carrier.auth.unblocking_kind()) {
    return {};
  }
  const SavedPasswordKey key = saved_password_key(container, carrier, kind);
  const Status cleared = rdr_passwd_default_clear(key, case_blind_copies_of(call, container, carrier, key));
  const std::optional<SavedPasswordKey> earlier = earlier_password_key(container, carrier, kind);
  const Status erased =
      earlier ? rdr_passwd_default_erase(*earlier, case_blind_copies_of(call, container, carrier, *earlier)) : Status{};
  return cleared.failed() ? cleared : erased;
}

}  // namespace krsdk::csp
