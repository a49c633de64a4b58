// The operations of `PP_CHANGE_AUTH`.

#include <cstring>

#include "provider/carriers/container/current_params.h"
#include "provider/carriers/pins/authentication.h"
#include "provider/carriers/pins/password_cache.h"
#include "provider/carriers/pins/password_change.h"
#include "provider/carriers/pins/pin_parameters.h"
#include "provider/carriers/pins/presentation.h"
#include "provider/carriers/reader/login.h"
#include "provider/carriers/windows/password_windows.h"

namespace krsdk::csp {
namespace {

using Credential = std::optional<OfferedCredential>;

struct Request {
  Credential target;
  Credential authority;
  std::uint32_t flags = 0;
};

/// A text without a terminator comes out one character too long.
Expected<Credential> parse(const current_params& carrier, const CRYPT_AUTH_CREDENTIAL& given) {
  const AuthKind kind = auth_kind_from_number(given.kind);
  if (kind == AuthKind::None) {
    return Credential{};
  }
  const AuthCode code = carrier.auth.code(kind);
  if (!code || (code == kSoftwarePassword && carrier.stored.kind != ContainerKind::Password)) {
    return NTE_BAD_TYPE;
  }
  return Credential{{kind, {given.text, strnlen(given.text, sizeof given.text)}}};
}

Status present(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, const Request& request) {
  return ShowTextPassword(call, container, carrier, request.authority->kind, request.authority->text, request.flags);
}

Status present_if_given(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                        const Request& request) {
  return request.authority && !request.authority->text.empty() ? present(call, container, carrier, request) : Status{};
}

Status apply_texts(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, const Request& request) {
  if (request.authority && request.authority->text.size() > kMaxPasswordLength) {
    return SCARD_E_INVALID_CHV;
  }
  if (!request.target) {
    return request.authority ? present(call, container, carrier, request) : NTE_BAD_TYPE;
  }
  if (request.target->text.size() > kMaxPasswordLength) {
    return ERROR_INVALID_PARAMETER;
  }
  RETURN_IF_FAILED(password_filter(carrier.layer, request.target->text));
  return change_main_password(call, container, carrier, request.authority, request.target->kind, request.target->text);
}

Status ask_user(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, const Request& request) {
  if (container.is_silent()) {
    return NTE_SILENT_CONTEXT;
  }
  const AuthKind authority = request.authority ? request.authority->kind : AuthKind::None;
  if (request.target) {
    const AuthKind target = request.target->kind;
    if (carrier.auth.code(target).method() == AuthMethod::Self) {
      return request.authority ? NTE_BAD_TYPE : car_self_change(call, container, carrier, target);
    }
    return change_password_wnd(call, container, carrier, authority, target);
  }
  if (!request.authority) {
    return NTE_BAD_TYPE;
  }
  if (authority == AuthKind::Container && carrier.is_new()) {
    return create_container_password_wnd(call, container, carrier);
  }
  DeleteMyPassword(carrier, authority);
  return ask_for_credential(call, container, carrier, authority);
}

Status log_out(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, const Request& request) {
  if (request.target || !request.authority) {
    return NTE_BAD_TYPE;
  }
  const Status result = LogoutOneAuth(call, container, carrier, request.authority->kind);
  return result == NTE_NOT_SUPPORTED || result == SCARD_E_UNSUPPORTED_FEATURE ? Status{} : result;
}

Status clear_tries(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, const Request& request) {
  if (!carrier.auth.flags.has(AuthFlag::UnblockByClearingTries)) {
    return SCARD_E_UNSUPPORTED_FEATURE;
  }
  if (!request.target || (request.authority && request.authority->kind != AuthKind::Puk)) {
    return NTE_BAD_TYPE;
  }
  RETURN_IF_FAILED(present_if_given(call, container, carrier, request));
  RETURN_IF_FAILED(car_clear_tries(call, container, carrier, carrier.auth.code(request.target->kind)));
  DeleteMyPassword(carrier, request.target->kind);
  return {};
}

Status restore_default(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                       const Request& request) {
  if (!carrier.auth.flags.hasAny({AuthFlag::PinRestoresDefaultLogin, AuthFlag::PukRestoresDefaultLogin})) {
    return SCARD_E_UNSUPPORTED_FEATURE;
  }
  const AuthKind authority = request.authority ? request.authority->kind : AuthKind::CarrierPin;
  if (!request.target || request.target->kind != AuthKind::CarrierPin ||
      (authority != AuthKind::CarrierPin && authority != AuthKind::Puk)) {
    return NTE_BAD_TYPE;
  }
  RETURN_IF_FAILED(present_if_given(call, container, carrier, request));
  RETURN_IF_FAILED(car_restore_default_login(call, container, carrier));
  note_credential_change(carrier, AuthKind::CarrierPin);
  return {};
}

Status perform(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthOperation operation,
               const Request& request) {
  switch (operation) {
    case AuthOperation::Text:
      return apply_texts(call, container, carrier, request);
    case AuthOperation::Query:
      return ask_user(call, container, carrier, request);
    case AuthOperation::Logout:
      return log_out(call, container, carrier, request);
    case AuthOperation::ClearTries:
      return clear_tries(call, container, carrier, request);
    case AuthOperation::RestoreDefault:
      return restore_default(call, container, carrier, request);
  }
  return ERROR_INVALID_PARAMETER;
}

}  // namespace

Status kcar_change_auth(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_AUTH_CHANGE& change,
                        std::uint32_t flags) {
  if (container.is_verify_only()) {
    return NTE_KEYSET_ENTRY_BAD;
  }
  if (!container.carrier) {
    return NTE_BAD_TYPE;
  }
  current_params& carrier = *container.carrier;
  const CarrierLock lock{carrier};
  // The header comes first: only that tells whether the container has a password at all.
  const AuthKind target = auth_kind_from_number(change.target.kind);
  const AuthKind authority = auth_kind_from_number(change.authenticating.kind);
  if (carrier.auth.has(AuthKind::Container) && (target == AuthKind::Container || authority == AuthKind::Container)) {
    const bool forgetting = change.operation == AuthOperation::Logout;
    RETURN_IF_FAILED(prefix_pp_auth(call, container, carrier, AuthKind::Container, forgetting));
  }
  if (target == AuthKind::Container && carrier.is_new()) {
    return NTE_BAD_TYPE;
  }
  ASSIGN_OR_RETURN(const Credential given_target, parse(carrier, change.target));
  ASSIGN_OR_RETURN(const Credential given_authority, parse(carrier, change.authenticating));
  const Status result = perform(call, container, carrier, change.operation, {given_target, given_authority, flags});
  return result == ERROR_NOT_SUPPORTED || result == NTE_NOT_SUPPORTED ? SCARD_E_UNSUPPORTED_FEATURE : result;
}

}  // namespace krsdk::csp
