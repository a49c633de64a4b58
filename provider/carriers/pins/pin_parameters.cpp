#include "provider/carriers/pins/pin_parameters.h"

#include <cstring>

#include "provider/carriers/container/carrier_layer.h"
#include "provider/carriers/container/current_params.h"
#include "provider/carriers/pins/authentication.h"
#include "provider/carriers/pins/password_cache.h"
#include "provider/carriers/pins/password_change.h"
#include "provider/carriers/pins/presentation.h"
#include "provider/carriers/reader/login.h"
#include "provider/carriers/windows/password_windows.h"
#include "provider/containers/load/header.h"

namespace krsdk::csp {
namespace {

/// Reads no further than it takes to see that a text is too long.
std::optional<std::string_view> text_of(const CRYPT_PIN_DESCRIPTOR& descriptor) {
  if (descriptor.type != CRYPT_PIN_TEXT || descriptor.text == nullptr) {
    return std::nullopt;
  }
  return std::string_view{descriptor.text, strnlen(descriptor.text, kMaxPasswordLength + 1)};
}

Expected<AuthKind> main_credential(const current_params& carrier) {
  const AuthKind kind = carrier.is_reader_only() ? AuthKind::CarrierPin : carrier.auth.main_kind();
  if (!carrier.auth.has(kind)) {
    return NTE_BAD_KEY_STATE;
  }
  return kind;
}

/// The protected channels of the cached carriers end with the passwords that opened them: a carrier in use ends its
/// own when it is let go.
void end_secure_messaging(CarrierLayer& layer) {
  for (const std::shared_ptr<current_params>& carrier : layer.cache.cached_objects()) {
    carrier->end_secure_messaging();
  }
}

Status clear_saved_passwords(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  Status first_failure;
  for (const AuthKind kind : {AuthKind::CarrierPin, AuthKind::Container}) {
    const Status cleared = carrier.auth.has(kind) ? car_passwd_default_clear(call, container, carrier, kind) : Status{};
    first_failure = first_failure.failed() ? first_failure : cleared;
  }
  return first_failure;
}

}  // namespace

Status prefix_pp_auth(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind,
                      bool forgetting) {
  if (container.is_verify_only()) {
    return NTE_KEYSET_ENTRY_BAD;
  }
  if (kind != AuthKind::Container || carrier.is_new()) {
    return {};
  }
  if (carrier.is_reader_only()) {
    return forgetting ? ERROR_SUCCESS : SCARD_E_NO_KEY_CONTAINER;
  }
  if (carrier.is_software()) {
    carrier.state.clear(CarrierState::HeaderCurrent);
  }
  return synchronize_container_info(call, container, carrier);
}

Status kcar_set_pin(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_PIN_DESCRIPTOR& descriptor,
                    std::uint32_t flags) {
  if (!container.carrier) {
    return NTE_BAD_KEY_STATE;
  }
  current_params& carrier = *container.carrier;
  const CarrierLock lock{carrier};
  ASSIGN_OR_RETURN(const AuthKind kind, main_credential(carrier));
  RETURN_IF_FAILED(prefix_pp_auth(call, container, carrier, kind, descriptor.type == CRYPT_PIN_NONE));
  switch (descriptor.type) {
    case CRYPT_PIN_TEXT:
      return ShowTextPassword(call, container, carrier, kind, text_of(descriptor), flags);
    case CRYPT_PIN_ASK:
      if (kind == AuthKind::Container && carrier.is_new()) {
        return create_container_password_wnd(call, container, carrier);
      }
      clear_all_authentication_info(carrier, kind);
      return {};
    case CRYPT_PIN_NONE:
      return LogoutOneAuth(call, container, carrier, kind);
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

Status kcar_change_pin(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_PIN_DESCRIPTOR& descriptor) {
  if (!container.carrier) {
    return NTE_BAD_KEY_STATE;
  }
  current_params& carrier = *container.carrier;
  const CarrierLock lock{carrier};
  ASSIGN_OR_RETURN(const AuthKind kind, main_credential(carrier));
  RETURN_IF_FAILED(prefix_pp_auth(call, container, carrier, kind));
  switch (descriptor.type) {
    case CRYPT_PIN_TEXT:
    case CRYPT_PIN_NONE: {
      const std::optional<std::string_view> text = text_of(descriptor);
      RETURN_IF_FAILED(text ? password_filter(carrier.layer, *text) : Status{});
      return change_main_password(call, container, carrier, std::nullopt, kind, text.value_or(""));
    }
    case CRYPT_PIN_ASK:
      return container.is_silent() ? NTE_SILENT_CONTEXT
                                   : change_password_wnd(call, container, carrier, AuthKind::None, kind);
    default:
      return NTE_BAD_DATA;
  }
}

Status kcar_clear_passwd(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::uint32_t flags) {
  const bool spare_saved = (flags & CRYPT_PIN_MEMORY_ONLY) != 0;
  if (container.is_provider_wide()) {
    end_secure_messaging(carrier_layer(call));
    clear_password_cache(carrier_layer(call));
    return spare_saved ? Status{} : rdr_passwd_default_clear_all(container.flags.has(AcquireFlag::MachineKeyset));
  }
  if (!container.carrier) {
    return NTE_FAIL;
  }
  current_params& carrier = *container.carrier;
  const CarrierLock lock{carrier};
  const Status cleared = spare_saved ? Status{} : clear_saved_passwords(call, container, carrier);
  const Status logged_out = Logout(call, container, carrier);
  return cleared.failed() ? cleared : logged_out;
}

Status kcar_set_disable_passwords(CRYPT_CONTAINER& container, std::uint32_t value, std::uint32_t flags) {
  if (!container.carrier) {
    return ERROR_INVALID_PARAMETER;
  }
  current_params& carrier = *container.carrier;
  const CarrierLock lock{carrier};
  if (value != 0 && carrier.no_saving) {
    return NTE_PERM;
  }
  carrier.no_saving = carrier.no_saving || (flags & CRYPT_PIN_MEMORY_ONLY) == 0;
  carrier.no_stored_passwords = true;
  return {};
}

}  // namespace krsdk::csp
