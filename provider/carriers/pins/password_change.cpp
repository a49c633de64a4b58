#include "provider/carriers/pins/password_change.h"

#include "provider/carriers/container/current_params.h"
#include "provider/carriers/functional/sespake.h"
#include "provider/carriers/pins/authentication.h"
#include "provider/carriers/pins/password_cache.h"
#include "provider/carriers/pins/presentation.h"
#include "provider/carriers/reader/login.h"
#include "provider/carriers/windows/password_windows.h"
#include "provider/containers/load/keys.h"
#include "provider/containers/write/rewrite.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

AuthChangeRequest change_request(AuthKind authority, const PasswordRecord* old_password,
                                 const PasswordRecord& new_password) {
  AuthChangeRequest request{authority, std::nullopt, new_password.code, new_password.text.text()};
  if (old_password != nullptr) {
    request.password = old_password->text.text();
  }
  return request;
}

Status change_sespake_password(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                               const std::optional<PasswordRecord>& old_password, const PasswordRecord& new_password) {
  if (old_password) {
    RETURN_IF_FAILED(ShowPassword(call, container, carrier, *old_password, Presentation::Keep));
  } else if (const AuthKind kind = new_password.code.kind(); kind == carrier.auth.main_kind()) {
    ASSIGN_OR_RETURN(const bool authenticated, AutoAuth(call, container, carrier, kind));
    if (!authenticated) {
      return SCARD_W_CARD_NOT_AUTHENTICATED;
    }
  }
  return sespake_change_password(call, container, carrier, new_password);
}

/// For a carrier that changes a PIN once it has been logged in to.
Status change_under_login(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                          const std::optional<PasswordRecord>& old_password, const PasswordRecord& new_password) {
  const AuthKind authority = (old_password ? *old_password : new_password).code.kind();
  if (old_password) {
    RETURN_IF_FAILED(ShowPassword(call, container, carrier, *old_password, Presentation::Keep));
  } else if (authority == carrier.auth.main_kind()) {
    RETURN_IF_FAILED(AutoAuth(call, container, carrier, authority));
  }
  return car_change_password_under_login(call, container, carrier, change_request(authority, nullptr, new_password),
                                         old_password ? LoginRequests::Return : LoginRequests::Serve);
}

/// For a carrier that takes the old PIN along with the new one.
Status ChangeSimpleWithAuthentication(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                      const PasswordRecord& old_password, const PasswordRecord& new_password) {
  const AuthKind authority = old_password.code.kind();
  if (const auto kept = GetMyPassword(carrier, authority); kept && kept->text != old_password.text) {
    return SCARD_W_WRONG_CHV;
  }
  return car_change_password_under_login(call, container, carrier,
                                         change_request(authority, &old_password, new_password), LoginRequests::Return);
}

Status change_with_kept_password(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                 AuthKind authority, const PasswordRecord& new_password) {
  RETURN_IF_FAILED(PerformAuth(call, container, carrier, authority));
  const std::optional<PasswordRecord> kept = GetMyPassword(carrier, authority);
  if (!kept) {
    return SCARD_W_CARD_NOT_AUTHENTICATED;
  }
  return ChangeSimpleWithAuthentication(call, container, carrier, *kept, new_password);
}

Status change_simple_password(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                              AuthKind old_kind, const std::optional<PasswordRecord>& old_password,
                              const PasswordRecord& new_password) {
  if (!carrier.auth.flags.has(AuthFlag::ChangeNeedsOldPin)) {
    return change_under_login(call, container, carrier, old_password, new_password);
  }
  if (old_password) {
    return ChangeSimpleWithAuthentication(call, container, carrier, *old_password, new_password);
  }
  if (old_kind != AuthKind::None) {
    return change_with_kept_password(call, container, carrier, old_kind, new_password);
  }
  const AuthKind kind = new_password.code.kind();
  const AuthKind unblocking = carrier.auth.unblocking_kind();
  const Status changed = change_with_kept_password(call, container, carrier, kind, new_password);
  const bool needs_other_authority =
      changed == SCARD_W_CARD_NOT_AUTHENTICATED || changed == SCARD_W_CHV_BLOCKED || is_login_request(changed);
  if (needs_other_authority && unblocking != AuthKind::None && unblocking != kind) {
    return change_with_kept_password(call, container, carrier, unblocking, new_password);
  }
  return changed;
}

Status change_on_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind old_kind,
                         const std::optional<PasswordRecord>& old_password, const PasswordRecord& new_password) {
  switch (new_password.code.method()) {
    case AuthMethod::Sespake:
      return change_sespake_password(call, container, carrier, old_password, new_password);
    case AuthMethod::Simple:
      return change_simple_password(call, container, carrier, old_kind, old_password, new_password);
    case AuthMethod::Software:
      return DoSoftwareAuthentication(call, container, carrier, old_kind, old_password);
    case AuthMethod::Self:
      break;
  }
  return NTE_INVALID_PARAMETER;
}

Status change_carrier_credential(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                 const std::optional<OfferedCredential>& authority, const PasswordRecord& password) {
  std::optional<PasswordRecord> old_password;
  if (authority) {
    if (authority->kind != AuthKind::Puk && authority->kind != password.code.kind()) {
      return NTE_BAD_TYPE;
    }
    ASSIGN_OR_RETURN(old_password, CreateNewPassword(carrier, authority->kind, authority->text));
  }
  return ChangeAuthenthification(call, container, carrier, authority ? authority->kind : AuthKind::None, old_password,
                                 password);
}

}  // namespace

Status change_main_password(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                            const std::optional<OfferedCredential>& authority, AuthKind kind, std::string_view text) {
  const Expected<PasswordRecord> record = CreateNewPassword(carrier, kind, text);
  RETURN_IF_FAILED(traced(record.status(), "err: {:x}", record.status().code()));
  const bool software = record->code == kSoftwarePassword;
  const std::optional<PasswordRecord> password = software && text.empty() ? std::nullopt : std::optional{*record};

  if (kind == AuthKind::Container && carrier.is_new()) {
    return save_password_for_future_use(call, container, carrier, password);
  }
  if (!software || carrier.is_functional()) {
    return change_carrier_credential(call, container, carrier, authority, *record);
  }
  if (carrier.is_reader_only()) {
    return SCARD_E_NO_KEY_CONTAINER;
  }
  if (authority) {
    RETURN_IF_FAILED(ShowTextPassword(call, container, carrier, authority->kind, authority->text, 0));
  }
  return change_software_password(call, container, carrier, password);
}

Status change_software_password(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                const std::optional<PasswordRecord>& password) {
  const RewriteScope rewrite{carrier};
  RETURN_IF_FAILED(load_exportable_container(call, container, carrier));
  const Status planned = MakeSameSetInfo(call, container, carrier, carrier.stored.header_version, Salt::Renew);
  RETURN_IF_FAILED(traced(planned, "err: {:x}", planned.code()));
  plan_password_protection(carrier, password.has_value());
  carrier.plan->write_flags.set(WriteFlag::Header);
  carrier.plan->write_flags.set(WriteFlag::AskUser, carrier.stored.keys.need_consent());

  DeleteMyPassword(carrier, AuthKind::Container);
  const Status written = SetSoftwarePasswordWithSetContainer(call, container, carrier, password ? &*password : nullptr);
  return traced(written, "err: {:x}", written.code());
}

void plan_password_protection(current_params& carrier, bool has_password) {
  carrier.plan->kind = ContainerKind::Password;
  carrier.plan->password_protected = has_password;
}

Status ChangeAuthenthification(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                               AuthKind old_kind, const std::optional<PasswordRecord>& old_password,
                               const PasswordRecord& new_password) {
  const AuthKind kind = new_password.code.kind();
  const bool unblocks = old_kind == carrier.auth.unblocking_kind() && carrier.auth.flags.has(AuthFlag::UnblockByChange);
  if ((old_password && old_password->code.kind() != old_kind) ||
      (old_kind != AuthKind::None && old_kind != kind && !unblocks)) {
    return NTE_INVALID_PARAMETER;
  }
  RETURN_IF_FAILED(change_on_carrier(call, container, carrier, old_kind, old_password, new_password));

  // The PIN has changed, and the caller must be told so. Failing to keep it only means that it is asked for, and an old
  // one that stays saved is dropped when it is refused.
  note_credential_change(carrier, kind);
  static_cast<void>(traced(SetMyPassword(call, container, carrier, new_password), "Cannot keep the new password"));
  static_cast<void>(
      traced(car_passwd_default_clear(call, container, carrier, kind), "Cannot clear the saved password"));
  return {};
}

Status create_container_password_wnd(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  if (container.is_silent()) {
    return NTE_SILENT_CONTEXT;
  }
  if (container.is_verify_only()) {
    return NTE_KEYSET_ENTRY_BAD;
  }
  if (GetMyPassword(carrier, AuthKind::Container)) {
    return NTE_BAD_TYPE;
  }
  if (!carrier.is_software()) {
    return create_password_wnd(call, container, carrier);
  }
  const RewriteScope rewrite{carrier};
  RETURN_IF_FAILED(MakeSameSetInfo(call, container, carrier, carrier.stored.header_version, Salt::Renew));
  plan_password_protection(carrier, true);
  RETURN_IF_FAILED(create_password_wnd(call, container, carrier));
  // The write set only carried the question. The answer has to last until the container is written.
  return save_password_for_future_use(call, container, carrier, GetMyPassword(carrier, AuthKind::Container));
}

Status SetNewHardwareContainerPassword(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  DeleteMyPassword(carrier, AuthKind::Container);
  return container.is_silent() ? ERROR_PASSWORD_EXPIRED : create_container_password_wnd(call, container, carrier);
}

}  // namespace krsdk::csp
