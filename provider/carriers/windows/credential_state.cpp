#include "provider/carriers/windows/credential_state.h"

#include <algorithm>

#include "provider/carriers/container/carrier_layer.h"
#include "provider/carriers/container/current_params.h"
#include "provider/carriers/pins/authentication.h"
#include "provider/carriers/pins/credentials.h"
#include "provider/carriers/reader/login.h"

namespace krsdk::csp {
namespace {

/// A carrier PIN has as many tries as the carrier says it has left, out of this many.
constexpr std::uint32_t kCarrierPinMaxTries = 10;
/// What the window is told of an unblocking credential that counts no tries.
constexpr std::uint32_t kOtherUnblockingTries = 3;

/// The fewest logins that a SESPAKE password has left by any of its counters, and the counters themselves.
Expected<std::optional<SespakeCounters>> sespake_counters(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                          current_params& carrier, AuthKind kind,
                                                          std::uint32_t (&into)[3], std::uint32_t& fewest) {
  ASSIGN_OR_RETURN(const std::optional<SespakeCounters> counters,
                   car_get_sespake_counters(call, container, carrier, kind));
  if (!counters) {
    fewest = kUnknownTries;
    return counters;
  }
  std::ranges::copy(*counters, into);
  fewest = std::ranges::min(*counters);
  return counters;
}

/// The credential that unblocks the window's own: only the carrier checks it, so only the carrier knows its state.
/// `ERROR_INVALID_STATE` where that state is none that the window can act on.
Status get_unblocking_auth_info(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthCode code,
                                UiCredentialState& state) {
  std::uint32_t& tries = state.unblocking_tries_left;
  switch (code.method()) {
    case AuthMethod::Simple:
      tries = carrier.auth.credentials[code.kind()].tries;
      break;
    case AuthMethod::Sespake:
      RETURN_IF_FAILED(
          sespake_counters(call, container, carrier, code.kind(), state.unblocking_counters, tries).status());
      break;
    default:
      tries = kOtherUnblockingTries;
      return {};
  }
  const Status login = car_get_auth_state(call, container, carrier, code);
  if (login == SCARD_W_CHV_BLOCKED || tries == 0) {
    state.flags |= kUiUnblockingBlocked;
  } else if (is_login_request(login) || login == SCARD_W_CARD_NOT_AUTHENTICATED) {
    state.flags |= kUiUnblockingNeeded;
  } else if (login.failed() && login != NTE_NOT_SUPPORTED) {
    return ERROR_INVALID_STATE;
  }
  return {};
}

/// The credential that the window asks for.
Status get_main_auth_info(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthCode code,
                          UiCredentialState& state) {
  switch (code.method()) {
    case AuthMethod::Self:
      return ERROR_INVALID_PARAMETER;
    case AuthMethod::Software:
      if (code.kind() == AuthKind::Container) {
        // The provider counts the wrong passwords of a container that it checks itself.
        const ContainerDescription& stored = carrier.stored;
        state.tries_left = carrier.attempts_left;
        state.max_tries = carrier.layer.settings.password_retries;
        state.flags |= carrier.attempts_left == 0 ? kUiCredentialBlocked : 0;
        const bool locked = stored.password_protected && !stored.header_image.empty() && !stored.keys.are_loaded();
        state.flags |= locked ? kUiCredentialNeeded : 0;
        return {};
      }
      break;
    case AuthMethod::Simple:
      state.tries_left = carrier.auth.credentials[code.kind()].tries;
      state.max_tries = kCarrierPinMaxTries;
      state.flags |= state.tries_left == 0 ? kUiCredentialBlocked : 0;
      break;
    case AuthMethod::Sespake:
      RETURN_IF_FAILED(
          sespake_counters(call, container, carrier, code.kind(), state.counters, state.tries_left).status());
      state.max_tries = state.tries_left;
      state.flags |= state.tries_left == 0 ? kUiCredentialBlocked : 0;
      break;
  }
  const Status login = car_get_auth_state(call, container, carrier, code);
  if (login == SCARD_E_READ_ONLY_CARD) {
    state.flags |= kUiWriteProtected;
  } else if (login == SCARD_W_CHV_BLOCKED) {
    state.flags |= kUiCredentialBlocked;
  } else if (login.failed() && login != NTE_NOT_SUPPORTED) {
    state.flags |= kUiCredentialNeeded;
  }
  return {};
}

}  // namespace

Status read_credential_state(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthCode code,
                             AuthCode unblocking, UiCredentialState& state) {
  state = {};
  if (!carrier.auth.has(code.kind())) {
    return ERROR_INVALID_PARAMETER;
  }
  if (unblocking && unblocking != code && carrier.auth.has(unblocking.kind()) &&
      unblocking.kind() != AuthKind::Container) {
    RETURN_IF_FAILED(get_unblocking_auth_info(call, container, carrier, unblocking, state));
  }
  return get_main_auth_info(call, container, carrier, code, state);
}

}  // namespace krsdk::csp
