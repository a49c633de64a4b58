#include "provider/carriers/pins/presentation.h"

#include <algorithm>

#include <krsdk/csp/pins.h>

#include "platform/base/ownership.h"
#include "provider/carriers/container/carrier_layer.h"
#include "provider/carriers/container/current_params.h"
#include "provider/carriers/functional/sespake.h"
#include "provider/carriers/pins/authentication.h"
#include "provider/carriers/pins/password_cache.h"
#include "provider/carriers/reader/connection.h"
#include "provider/carriers/reader/login.h"
#include "provider/carriers/windows/questions.h"
#include "provider/containers/load/header.h"
#include "provider/containers/write/password_check.h"
#include "provider/support/text.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

constexpr bool takes_text(AuthMethod method) {
  return method == AuthMethod::Software || method == AuthMethod::Simple || method == AuthMethod::Sespake;
}

/// The time taken tells nothing about either length.
bool same_password(SecretBytes a, SecretBytes b) {
  a.resize(kMaxPasswordLength);
  b.resize(kMaxPasswordLength);
  return a == b;
}

Status check_software_password(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                               PasswordRecord& password) {
  if (password.code.kind() != AuthKind::Container) {
    return NTE_FAIL;
  }
  if (!carrier.is_software()) {
    return {};
  }
  if (carrier.attempts_left == 0) {
    return SCARD_W_CHV_BLOCKED;
  }
  --carrier.attempts_left;
  if (password.text.empty() == carrier.stored.password_protected) {
    return SCARD_W_WRONG_CHV;
  }
  if (carrier.stored.password_protected) {
    RETURN_IF_FAILED(check_passwd_universal_mac(call, container.generator(), carrier.stored, password));
  }
  carrier.attempts_left = carrier.layer.settings.password_retries;
  return {};
}

Status log_in(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, const PasswordRecord& password) {
  const AuthKind kind = password.code.kind();
  CredentialParams& params = carrier.auth.credentials[kind];
  if (params.max_length == 0 || params.max_length > kMaxPasswordLength) {
    return SCARD_E_INVALID_CHV;
  }
  std::uint32_t tries = kUnknownTries;
  const Status answer = car_simple_login(call, container, carrier, kind, password.text.text(), tries);
  if (answer != SCARD_W_WRONG_CHV && answer != SCARD_W_CHV_BLOCKED) {
    return answer;
  }
  params.tries = answer == SCARD_W_WRONG_CHV ? tries : 0;
  return params.tries > 0 ? SCARD_W_WRONG_CHV : SCARD_W_CHV_BLOCKED;
}

Status check_password(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                      PasswordRecord& password) {
  switch (password.code.method()) {
    case AuthMethod::Software:
      return check_software_password(call, container, carrier, password);
    case AuthMethod::Self:
      return {};
    case AuthMethod::Simple:
      return log_in(call, container, carrier, password);
    case AuthMethod::Sespake:
      return sespake_authenticate(call, container, carrier, password);
  }
  return NTE_FAIL;
}

Status accept_password(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                       PasswordRecord& password, Flags<Presentation> mode) {
  const AuthKind kind = password.code.kind();
  if (mode.has(Presentation::CompareWithKept)) {
    if (const std::optional<PasswordRecord> kept = GetMyPassword(carrier, kind)) {
      return same_password(kept->text, password.text) ? ERROR_SUCCESS : SCARD_W_WRONG_CHV;
    }
  }
  RETURN_IF_FAILED(check_password(call, container, carrier, password));
  if (mode.has(Presentation::Keep)) {
    const Status kept = mode.has(Presentation::KeepInProvider)
                            ? SetMyPasswordEx(call, container, carrier, password, AuthPosition::Provider)
                            : SetMyPassword(call, container, carrier, password);
    RETURN_IF_FAILED(traced(kept, "ShowPassword: {:x}", kept.code()));
  }
  if (mode.has(Presentation::Save) && kind != carrier.auth.unblocking_kind() && !carrier.no_saving) {
    const Status saved = car_passwd_default_set(call, container, carrier, kind, password.text);
    return saved == NTE_PERM ? Status{} : saved;
  }
  return {};
}

void warn_if_auto_format(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind refused) {
  if (!carrier.auth.flags.has(AuthFlag::FormatsAfterFailures) || carrier.format_warning_given ||
      refused != carrier.auth.unblocking_kind()) {
    return;
  }
  carrier.format_warning_given = !container.is_silent() && auto_format_warning(call, container);
  if (!carrier.format_warning_given) {
    trace_warning("{}", kAutoFormatWarning);
  }
}

Expected<Flags<Presentation>> presentation_for(const current_params& carrier, AuthKind kind, std::uint32_t flags) {
  if ((flags & CRYPT_PIN_SAVE) == 0) {
    return kCheckAndKeep;
  }
  const bool in_memory = (flags & CRYPT_PIN_MEMORY_ONLY) != 0;
  if (in_memory ? kind != carrier.auth.main_kind() : kind == carrier.auth.unblocking_kind()) {
    return NTE_BAD_FLAGS;
  }
  return kCheckAndKeep | (in_memory ? Presentation::KeepInProvider : Presentation::Save);
}

}  // namespace

Expected<PasswordRecord> CreateNewPassword(const current_params& carrier, AuthKind kind,
                                           std::optional<std::string_view> text) {
  const AuthCode code = carrier.auth.code(kind);
  if (!code) {
    return NTE_BAD_TYPE;
  }
  if (!takes_text(code.method())) {
    return PasswordRecord{code, {}};
  }
  const CredentialParams& params = carrier.auth.credentials[kind];
  if (!text || text->size() < params.min_length || text->size() > params.max_length ||
      text->size() > kMaxPasswordLength) {
    return SCARD_E_INVALID_CHV;
  }
  return PasswordRecord{code, SecretBytes{*text}};
}

Status password_filter(const CarrierLayer& layer, std::string_view text) {
  if (text.size() > kMaxPasswordLength) {
    return SCARD_E_INVALID_CHV;
  }
  std::string terminated{text};
  const ScopeExit wipe_copy{[&terminated] { wipe(terminated.data(), terminated.size()); }};
  const bool allowed = std::ranges::all_of(layer.settings.password_policies, [&terminated](const std::string& policy) {
    return support_regex_match(terminated, policy).value_or(false);
  });
  return allowed ? ERROR_SUCCESS : SCARD_E_INVALID_CHV;
}

Status ShowPassword(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, PasswordRecord password,
                    Flags<Presentation> mode) {
  const Status result = accept_password(call, container, carrier, password, mode);
  if (result == SCARD_W_WRONG_CHV || result == SCARD_W_CHV_BLOCKED) {
    warn_if_auto_format(call, container, carrier, password.code.kind());
  }
  return result;
}

Status ShowTextPassword(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind,
                        std::optional<std::string_view> text, std::uint32_t flags) {
  ASSIGN_OR_RETURN(PasswordRecord password, CreateNewPassword(carrier, kind, text));
  if (kind == AuthKind::Container) {
    if (carrier.is_reader_only()) {
      return SCARD_E_NO_KEY_CONTAINER;
    }
    if (carrier.is_new()) {
      return save_password_for_future_use(call, container, carrier, password);
    }
    RETURN_IF_FAILED(synchronize_container_info(call, container, carrier));
    if (carrier.is_software() && !carrier.stored.password_protected && !password.text.empty()) {
      return SCARD_W_WRONG_CHV;
    }
  }
  ASSIGN_OR_RETURN(const Flags<Presentation> mode, presentation_for(carrier, kind, flags));
  const Status shown = ShowPassword(call, container, carrier, std::move(password), mode);
  return traced(shown, "err: {:x}", shown.code());
}

Status save_password_for_future_use(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                    const std::optional<PasswordRecord>& password) {
  if (password) {
    RETURN_IF_FAILED(password_filter(carrier.layer, password->text.text()));
  }
  // A password in the provider-wide cache, of an earlier container of this name, would be found before the new one.
  clear_all_authentication_info(carrier, AuthKind::Container);
  if (password) {
    RETURN_IF_FAILED(SetMyPassword(call, container, carrier, *password));
  }
  carrier.stored.kind = ContainerKind::Password;
  carrier.stored.password_protected = carrier.is_software() && password && !password->text.empty();
  return {};
}

Status LogoutOneAuth(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind) {
  if (kind == carrier.auth.main_kind()) {
    carrier.stored.keys.unload();
  }
  DeleteMyPassword(carrier, kind);
  if (carrier.is_software()) {
    return {};
  }
  drop_sm(carrier);
  return car_logout(call, container, carrier);
}

Status Logout(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  return LogoutOneAuth(call, container, carrier, carrier.auth.main_kind());
}

}  // namespace krsdk::csp
