#include "provider/carriers/container/current_params.h"
#include "provider/carriers/pins/authentication.h"
#include "provider/carriers/pins/password_cache.h"
#include "provider/carriers/windows/password_windows.h"
#include "provider/containers/write/write_set.h"

namespace krsdk::csp {
namespace {

/// A carrier that checks its containers' passwords takes a new one only from somebody who knows its own PIN.
PasswordWindow new_password_window(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  PasswordWindow window{.kind = PasswordWindowKind::New, .code = carrier.auth.code(AuthKind::Container)};
  if (!carrier.is_software() && carrier.auth.has(AuthKind::CarrierPin)) {
    window.unblocking_code = carrier.auth.code(AuthKind::CarrierPin);
    if (!GetMyPassword(carrier, AuthKind::CarrierPin) &&
        GetDefaultPasswordFromMedia(call, container, carrier, AuthKind::CarrierPin).failed()) {
      window.kind = PasswordWindowKind::UnblockAndNew;
    }
  }
  return window;
}

}  // namespace

Status create_password_wnd(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  const bool software = carrier.is_software();
  if (software && carrier.is_functional()) {
    return NTE_NOT_SUPPORTED;
  }
  const CONTAINER_SET_INFO* plan = carrier.plan.get();
  const bool wanted = software ? plan != nullptr && plan->kind == ContainerKind::Password && plan->password_protected
                               : carrier.auth.code(AuthKind::Container).method() != AuthMethod::Self;
  if (!wanted || GetMyPassword(carrier, AuthKind::Container)) {
    return {};
  }
  if (container.is_silent()) {
    if (!software) {
      return NTE_SILENT_CONTEXT;
    }
    carrier.plan->password_protected = false;
    return {};
  }
  const Status answer =
      CallPasswordAndSignWindow(call, container, carrier, new_password_window(call, container, carrier));
  return answer == ERROR_INVALID_STATE ? SCARD_W_SECURITY_VIOLATION : answer;
}

}  // namespace krsdk::csp
