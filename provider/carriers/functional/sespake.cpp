#include "provider/carriers/functional/sespake.h"

#include <algorithm>

#include "platform/base/ownership.h"
#include "provider/algorithms/sespake.h"
#include "provider/carriers/fs/parameter_sets.h"
#include "provider/carriers/functional/secure_channel.h"
#include "provider/carriers/reader/connection.h"
#include "provider/carriers/reader/login.h"
#include "provider/carriers/reader/restore.h"
#include "provider/carriers/windows/password_windows.h"
#include "provider/carriers/windows/questions.h"
#include "provider/containers/load/carrier_slots.h"
#include "provider/keys/material/random_numbers.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

// With no more than these left, the user is offered a change of the password.
constexpr std::uint32_t kFewFailuresLeft = 2;
constexpr std::uint32_t kFewLoginsLeft = 10;

/// It views the salt in `info`.
Expected<algorithms::SespakeSetup> setup_of(const SespakeInfo& info) {
  const LPCRYPT_PARAMS params = IDg_2_LPCRYPT_PARAMS(info.curve, KeySpec::Signature);
  if (params == nullptr || info.point_index == 0) {
    return SCARD_E_CARD_UNSUPPORTED;
  }
  return algorithms::SespakeSetup{*params->curve(), static_cast<std::uint8_t>(info.point_index), info.salt};
}

Expected<SecretBytes> agree_key(CSP_CALL_CTX& call, CRYPT_PRSG& generator, const SUPSYS_CONTEXT& reader,
                                const PasswordRecord& password) {
  const AuthKind kind = password.code.kind();
  ASSIGN_OR_RETURN(const SespakeInfo info, rdr_get_sespake_full(reader, kind));
  ASSIGN_OR_RETURN(const algorithms::SespakeSetup setup, setup_of(info));
  // Whoever guesses this number can try passwords at leisure, so it is drawn like the nonce of a signature.
  ASSIGN_OR_RETURN(SecretBytes secret, create_signature_nonce(call, generator, setup.curve.order()));
  auto client = algorithms::SespakeClient::start(setup, password.text.view(), std::move(secret));
  if (!client) {
    return NTE_FAIL;
  }

  const auto curve = static_cast<std::uint32_t>(info.curve);
  ASSIGN_OR_RETURN(const Bytes point, rdr_sespake_first_step(reader, kind, curve, client->first_message()));
  const auto own_mac = client->confirm(point);
  if (!own_mac) {
    return SCARD_W_SECURITY_VIOLATION;
  }
  ASSIGN_OR_RETURN(const Bytes mac, rdr_sespake_second_step(reader, kind, curve, *own_mac));
  auto key = client->finish(mac);
  if (!key) {
    return SCARD_W_SECURITY_VIOLATION;
  }
  return *std::move(key);
}

Status give_password(CSP_CALL_CTX& call, CRYPT_PRSG& generator, const SUPSYS_CONTEXT& reader, CarrierCurve curve,
                     const PasswordRecord& password) {
  // The carrier's choice of the fixed point stays.
  ASSIGN_OR_RETURN(SespakeInfo info, rdr_get_sespake_full(reader, password.code.kind()));
  const ScopeExit forget{[&info] { wipe(&info, sizeof info); }};
  info.curve = curve;
  RETURN_IF_FAILED(PRSGMakeRandom(call, generator, info.salt));
  ASSIGN_OR_RETURN(const algorithms::SespakeSetup setup, setup_of(info));
  const auto point = algorithms::sespake_password_point(setup, password.text.view());
  if (!point) {
    return NTE_FAIL;
  }
  info.password_point = carrier_point(point->view());
  return rdr_set_sespake_full(reader, password.code.kind(), info);
}

}  // namespace

Status sespake_authenticate(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                            const PasswordRecord& password) {
  // A carrier that had to be restored has forgotten the first step, so each attempt is a whole run.
  const auto run = [&](const SUPSYS_CONTEXT& reader) {
    drop_sm(carrier);
    return agree_key(call, container.generator(), reader, password);
  };
  ASSIGN_OR_RETURN(const SecretBytes key, with_restore({call, container, carrier}, {kNeedsApplet}, run));
  if (carrier.fkc_flags.has(FkcFlag::SecureMessaging)) {
    ASSIGN_OR_RETURN(auto masked, CreateKeyMaterial(call, container.generator(), key.view(), MaskKind::ADD2));
    carrier.secure_channel =
        std::make_shared<SecureChannel>(password.code.kind(), carrier.sm_params, std::move(masked));
    car_set_sm_state(carrier, {kSmActive, static_cast<std::uint32_t>(password.code.kind())});
  }
  return {};
}

Status sespake_change_password(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                               const PasswordRecord& password) {
  const AuthKind kind = password.code.kind();
  ASSIGN_OR_RETURN(const CarrierCurve curve, car_get_new_sespake_oid(call, container, carrier, kind));
  RETURN_IF_FAILED(with_restore({call, container, carrier}, {kNeedsApplet}, [&](const SUPSYS_CONTEXT& reader) {
    return give_password(call, container.generator(), reader, curve, password);
  }));
  if (carrier.secure_channel && carrier.secure_channel->credential() == kind) {
    drop_sm(carrier);
  }
  return {};
}

void drop_sm(current_params& carrier) {
  if (std::exchange(carrier.secure_channel, nullptr)) {
    car_set_sm_state(carrier, {});
  }
}

Status check_sespake_counters(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind kind) {
  if (container.is_silent() || carrier.window_pending || carrier.unblocking) {
    return {};
  }
  const auto counters = car_get_sespake_counters(call, container, carrier, kind);
  if (counters.failed() || !*counters) {
    return optional_answer(counters.status());
  }
  // The login has just restored the first counter. Only a new password restores the other two.
  const auto [failures_in_a_row, failures, logins] = **counters;
  if ((failures <= kFewFailuresLeft || logins <= kFewLoginsLeft) && change_expiring_sespake_password(call, container)) {
    // The login stands whether or not the user goes through with it.
    static_cast<void>(
        traced(change_password_wnd(call, container, carrier, kind, kind), "The password was not changed"));
  }
  return {};
}

}  // namespace krsdk::csp
