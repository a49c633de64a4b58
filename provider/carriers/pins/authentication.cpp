#include "provider/carriers/pins/authentication.h"

#include "platform/base/ownership.h"
#include "provider/carriers/container/carrier_cache.h"
#include "provider/carriers/container/container.h"
#include "provider/carriers/container/naming.h"
#include "provider/carriers/functional/sespake.h"
#include "provider/carriers/pins/password_cache.h"
#include "provider/carriers/pins/presentation.h"
#include "provider/carriers/reader/connection.h"
#include "provider/carriers/reader/folders.h"
#include "provider/carriers/reader/login.h"
#include "provider/carriers/split/shares.h"
#include "provider/carriers/windows/password_windows.h"
#include "provider/containers/load/key_access.h"
#include "provider/containers/write/write_set.h"

namespace krsdk::csp {
namespace {

constexpr int kMaxUnblockingRounds = 20;

Expected<bool> authenticated_unless(Status status) {
  RETURN_IF_FAILED(status);
  return true;
}

/// Whether the container's password is still to be chosen, rather than to be checked.
bool awaits_new_password(const current_params& carrier, AuthKind kind) {
  return kind == AuthKind::Container && carrier.state.has(CarrierState::FreshFolder);
}

/// The credential that can unblock `blocked`, if the carrier has one.
AuthCode unblocking_code_for(const current_params& carrier, AuthKind blocked) {
  const AuthKind kind = carrier.auth.unblocking_kind();
  return kind != blocked ? carrier.auth.code(kind) : AuthCode{};
}

Status unblock_by_login(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind blocked,
                        const SignedDocuments* to_confirm) {
  Status result = SCARD_W_CHV_BLOCKED;
  for (int round = 0; round < kMaxUnblockingRounds && result == SCARD_W_CHV_BLOCKED; ++round) {
    clear_all_authentication_info(carrier, blocked);
    RETURN_IF_FAILED(PerformAuth(call, container, carrier, carrier.auth.unblocking_kind()));
    if (carrier.auth.flags.has(AuthFlag::UnblockByClearingTries)) {
      RETURN_IF_FAILED(car_clear_tries(call, container, carrier, carrier.auth.code(blocked)));
    }
    result = PerformAuthAndAskSign(call, container, carrier, blocked, to_confirm);
  }
  return result;
}

Status unblock(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind blocked,
               const SignedDocuments* to_confirm) {
  const AuthCode unblocking = unblocking_code_for(carrier, blocked);
  if (!unblocking || carrier.unblocking) {
    return SCARD_W_CHV_BLOCKED;
  }
  // The interrupted action waits for the blocked credential: the login with the unblocking one must not finish it.
  carrier.unblocking = true;
  const ScopeExit resume{[&carrier, interrupted = std::exchange(carrier.pending_action, {})] {
    carrier.pending_action = interrupted;
    carrier.unblocking = false;
  }};
  if (carrier.auth.flags.has(AuthFlag::UnblockByChange)) {
    return change_password_wnd(call, container, carrier, unblocking.kind(), blocked);
  }
  if (carrier.auth.flags.hasAny({AuthFlag::UnblockByLogin, AuthFlag::UnblockByClearingTries})) {
    return unblock_by_login(call, container, carrier, blocked, to_confirm);
  }
  return SCARD_W_CHV_BLOCKED;
}

/// A saved text that the carrier has refused as a kept one would spend a second try.
void forget_saved_text(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind,
                       const SecretBytes& refused) {
  const Expected<SecretBytes> saved = car_get_default_passwd(call, container, carrier, kind);
  if (saved.ok() && *saved == refused) {
    static_cast<void>(car_passwd_default_clear(call, container, carrier, kind));
  }
}

Expected<bool> try_kept_password(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                 AuthKind kind) {
  std::optional<PasswordRecord> kept = GetMyPassword(carrier, kind);
  if (!kept) {
    return false;
  }
  if (kind == AuthKind::Container && carrier.is_software()) {
    // It was checked when it was kept. Where another container or a split key protects the keys, it opens nothing.
    return carrier.stored.kind == ContainerKind::Password;
  }
  const SecretBytes text = kept->text;
  const Status shown = ShowPassword(call, container, carrier, *std::move(kept), {});
  if (shown == SCARD_W_WRONG_CHV) {
    // The credential has changed behind the provider's back, and every copy that is kept of it is out of date.
    note_credential_change(carrier, kind);
    forget_saved_text(call, container, carrier, kind, text);
    return false;
  }
  if (shown == SCARD_W_CHV_BLOCKED && !carrier.window_pending) {
    return authenticated_unless(unblock(call, container, carrier, kind, nullptr));
  }
  return authenticated_unless(shown);
}

/// The linked container, or else the one that the header names. Null if that is not to be had.
CarrierRef find_auth_container(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const current_params& carrier) {
  const std::string& name = carrier.stored.auth_container_name;
  if (carrier.auth_container) {
    return carrier.is_new() || auth_compare_name(*carrier.auth_container, name) ? carrier.auth_container : nullptr;
  }
  constexpr Flags<AcquireFlag> kInherited{AcquireFlag::Silent, AcquireFlag::MachineKeyset};
  return name.empty() ? nullptr : open_carrier(call, container, name, container.flags & kInherited).value_or(nullptr);
}

Status link_auth_container(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  // Headers that name each other in a circle would be followed for ever.
  if (std::exchange(carrier.opening_auth_container, true)) {
    return SCARD_W_WRONG_CHV;
  }
  const ScopeExit opened{[&carrier] { carrier.opening_auth_container = false; }};
  car_release_reader(carrier);
  CarrierRef protector = find_auth_container(call, container, carrier);
  // One that is linked already may have dropped its keys since.
  if (!protector || kcar_load_container(call, container, *protector).failed()) {
    return SCARD_W_WRONG_CHV;
  }
  carrier.auth_container = std::move(protector);
  return {};
}

/// True if the software container needs no password, or is opened by something else in its place.
Expected<bool> try_without_password(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  if (carrier.stored.kind == ContainerKind::EncryptionContainer) {
    return authenticated_unless(link_auth_container(call, container, carrier));
  }
  if (is_split(carrier.stored.kind)) {
    const Status merged = verify_nk_password(call, container, carrier);
    if (merged.failed()) {
      carrier.parts.reset();
    }
    return authenticated_unless(merged);
  }
  return !carrier.stored.password_protected;
}

Status present_text(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind,
                    const SecretBytes& text) {
  ASSIGN_OR_RETURN(PasswordRecord password, CreateNewPassword(carrier, kind, text.text()));
  return ShowPassword(call, container, carrier, std::move(password), Presentation::Keep);
}

bool try_saved_password(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind) {
  const Expected<SecretBytes> saved = car_get_default_passwd(call, container, carrier, kind);
  if (saved.failed()) {
    return false;
  }
  const Status shown = present_text(call, container, carrier, kind, *saved);
  if (shown == SCARD_W_WRONG_CHV || shown == SCARD_W_CHV_BLOCKED || shown == SCARD_E_INVALID_CHV) {
    // It would use up one of the tries every time. Should it stay, the user is asked all the same.
    static_cast<void>(car_passwd_default_clear(call, container, carrier, kind));
  }
  return shown.ok();
}

bool try_stored_passwords(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind) {
  if (carrier.no_stored_passwords) {
    return false;
  }
  if ((kind == AuthKind::CarrierPin || kind == AuthKind::Puk) &&
      GetDefaultPasswordFromMedia(call, container, carrier, kind).ok()) {
    return true;
  }
  return !carrier.no_saving && kind != carrier.auth.unblocking_kind() &&
         try_saved_password(call, container, carrier, kind);
}

Status choose_new_password(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  if (carrier.is_reader_only()) {
    return SCARD_E_NO_KEY_CONTAINER;
  }
  if (!carrier.plan) {
    return NTE_FAIL;
  }
  RETURN_IF_FAILED(create_password_wnd(call, container, carrier));
  carrier.state.clear(CarrierState::FreshFolder);
  return {};
}

/// With it, the window itself unblocks a credential that turns out to be blocked.
AuthCode unblocking_code_for_window(const current_params& carrier, AuthKind kind) {
  return carrier.auth.flags.has(AuthFlag::UnblockByChange) ? unblocking_code_for(carrier, kind) : AuthCode{};
}

Status check_password_and_ask_hvis_wnd(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                       AuthKind kind, PasswordWindowMode mode, const SignedDocuments* documents) {
  if (kind == AuthKind::Container && carrier.is_reader_only()) {
    return SCARD_E_NO_KEY_CONTAINER;
  }
  const AuthCode code = carrier.auth.code(kind);
  if (mode != PasswordWindowMode::Confirm) {
    const Status state = car_get_auth_state(call, container, carrier, code);
    if (state == ERROR_INVALID_PASSWORD || state == ERROR_FUNCTION_FAILED || state == ERROR_BAD_USERNAME ||
        state == SCARD_W_CANCELLED_BY_USER || (state.ok() && mode == PasswordWindowMode::Ask)) {
      return state;
    }
    if (state.ok()) {
      mode = PasswordWindowMode::Confirm;
    }
  }
  return CallPasswordAndSignWindow(call, container, carrier,
                                   {.code = code,
                                    .unblocking_code = unblocking_code_for_window(carrier, kind),
                                    .mode = mode,
                                    .documents = documents});
}

}  // namespace

Expected<bool> AutoAuth(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind) {
  // The folder that was offered to a new container is not its own until it has been made.
  const bool has_folder = !carrier.is_new() || carrier.state.has(CarrierState::Present);
  if (kind == AuthKind::Container && has_folder) {
    RETURN_IF_FAILED(car_my_folder_open(call, container, carrier));
  }
  if (carrier.auth.code(kind).method() == AuthMethod::Self) {
    return authenticated_unless(car_self_login(call, container, carrier, kind));
  }
  if (awaits_new_password(carrier, kind)) {
    return false;
  }
  if (Expected<bool> kept = try_kept_password(call, container, carrier, kind); kept.failed() || *kept) {
    return kept;
  }
  // What opens the container's files does not log in to its carrier.
  if (kind == AuthKind::Container && carrier.is_software() && !carrier.is_reader_only()) {
    if (Expected<bool> open = try_without_password(call, container, carrier); open.failed() || *open) {
      return open;
    }
  }
  return try_stored_passwords(call, container, carrier, kind);
}

Status PerformAuth(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind) {
  return PerformAuthAndAskSign(call, container, carrier, kind, nullptr);
}

Status PerformAuthAndAskSign(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind,
                             const SignedDocuments* to_confirm) {
  const AuthCode code = carrier.auth.code(kind);
  if (!code) {
    return NTE_FAIL;
  }
  ASSIGN_OR_RETURN(const bool authenticated, AutoAuth(call, container, carrier, kind));
  if (!authenticated && awaits_new_password(carrier, kind)) {
    return choose_new_password(call, container, carrier);
  }
  if (!authenticated) {
    RETURN_IF_FAILED(carrier.window_pending ? SCARD_W_CARD_NOT_AUTHENTICATED
                                            : ask_for_credential(call, container, carrier, kind, to_confirm));
  } else if (to_confirm != nullptr) {
    RETURN_IF_FAILED(carrier.window_pending ? NTE_FAIL
                                            : check_password_and_ask_hvis_wnd(call, container, carrier, kind,
                                                                              PasswordWindowMode::Confirm, to_confirm));
  }
  return code.method() == AuthMethod::Sespake ? check_sespake_counters(call, container, carrier, kind) : Status{};
}

Status PerformAskSign(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                      const SignedDocuments& to_confirm) {
  return PerformAuthAndAskSign(call, container, carrier, carrier.auth.main_kind(), &to_confirm);
}

Status ask_for_credential(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind,
                          const SignedDocuments* to_confirm) {
  const PasswordWindowMode mode = to_confirm != nullptr ? PasswordWindowMode::AskAndConfirm : PasswordWindowMode::Ask;
  const Status answer = check_password_and_ask_hvis_wnd(call, container, carrier, kind, mode, to_confirm);
  if (answer == SCARD_W_CHV_BLOCKED && !unblocking_code_for_window(carrier, kind)) {
    return unblock(call, container, carrier, kind, to_confirm);
  }
  return answer;
}

Status DoSoftwareAuthentication(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind,
                                const std::optional<PasswordRecord>& password) {
  if (kind != AuthKind::None && password) {
    return ShowPassword(call, container, carrier, *password, kCheckAndKeep);
  }
  if (kind != AuthKind::Container) {
    return {};
  }
  ASSIGN_OR_RETURN(const bool authenticated, AutoAuth(call, container, carrier, kind));
  return authenticated ? ERROR_SUCCESS : SCARD_W_CARD_NOT_AUTHENTICATED;
}

Status car_my_folder_open_with_restore_auth(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  if (carrier.auth.flags.has({AuthFlag::HasContainerPassword, AuthFlag::FolderNeedsPassword})) {
    return AutoAuth(call, container, carrier, AuthKind::Container).status();
  }
  return car_my_folder_open(call, container, carrier);
}

Status GetDefaultPasswordFromMedia(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                   AuthKind kind) {
  const AuthCode code = carrier.auth.code(kind);
  ASSIGN_OR_RETURN(const bool has_default, car_is_default_password(call, container, carrier, code));
  if (!has_default) {
    return ERROR_NOT_SUPPORTED;
  }
  ASSIGN_OR_RETURN(const SecretBytes text, car_get_default_password(call, container, carrier, code));
  return present_text(call, container, carrier, kind, text);
}

void clear_all_authentication_info(current_params& carrier, AuthKind kind) {
  DeleteMyPassword(carrier, kind);
  if (kind != AuthKind::Container || !carrier.is_software() || carrier.stored.kind == ContainerKind::Password) {
    return;
  }
  clear_passwd_enc(carrier);
  carrier.parts.reset();
  carrier.stored.part_info.reset();
  carrier.stored.kind = ContainerKind::Password;
  // The files are protected as they were, and the header will say so again.
  carrier.state.clear(CarrierState::HeaderCurrent);
}

bool depends_on(CarrierRef protector, const current_params& carrier) {
  const CarrierNames names = carrier.copy_names();
  while (protector && !(protector->sid == carrier.sid && check_this_carrier(*protector, names))) {
    const CarrierRef step = protector;
    const CarrierLock lock{*step};
    protector = step->auth_container;
  }
  return protector != nullptr;
}

void clear_passwd_enc(current_params& carrier) {
  close_carrier_with_cache(carrier.auth_container);
  carrier.stored.auth_container_name.clear();
}

}  // namespace krsdk::csp
