#include "provider/carriers/reader/connection.h"

#include <algorithm>

#include "provider/carriers/container/carrier_layer.h"
#include "provider/carriers/functional/secure_messaging.h"
#include "provider/carriers/pins/authentication.h"
#include "provider/carriers/reader/api/carrier_api.h"
#include "provider/carriers/reader/callbacks.h"
#include "provider/carriers/reader/folders.h"
#include "provider/carriers/reader/login.h"
#include "provider/carriers/reader/restore.h"
#include "provider/support/text.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

CallerRecord caller_record(CSP_CALL_CTX& call, CRYPT_CONTAINER* container, current_params& carrier) {
  return {&call, &carrier, container, nullptr, container != nullptr ? container->flags.rawValue() : 0, 0, 0};
}

Status take_container_lock(current_params& carrier) {
  const Status status = carrier.take_container_lock();
  return traced(status, "Cannot acquire file mutex, err: 0x{:x}", status.code());
}

Status lock_reader(CSP_CALL_CTX& call, CRYPT_CONTAINER* container, current_params& carrier) {
  if (!carrier.connection.has(Connection::Captured)) {
    RETURN_IF_FAILED(rdr_lock(*carrier.reader, caller_record(call, container, carrier)));
    carrier.connection.set(Connection::Captured);
  }
  return {};
}

void send_unsent_sm_state(current_params& carrier) {
  if (const std::optional<SmState> state = std::exchange(carrier.unsent_sm_state, std::nullopt)) {
    static_cast<void>(rdr_set_sm_state(*carrier.reader, *state));
  }
}

/// Once, on a freshly connected carrier that is still captured: a request to restore it goes back to the connection's
/// caller, who knows what was to be restored.
Status car_set_provider_callbacks(const ReaderCall& context) {
  return rdr_set_provider_callbacks(*context.carrier.reader, provider_callbacks(),
                                    caller_record(context.call, &context.container, context.carrier));
}

Status connect_if_needed(const ReaderCall& context) {
  const auto& [call, container, carrier] = context;
  if (carrier.connection.has(Connection::Connected)) {
    return {};
  }
  ASSIGN_OR_RETURN(const std::uint32_t applet_count, car_connect_carrier(call, container, carrier));
  return is_other_carrier(carrier, applet_count) ? RdrHandler(context, SCARD_W_REMOVED_CARD) : Status{};
}

Expected<std::string> unique_name(const SUPSYS_CONTEXT& reader) {
  auto name = rdr_unique_get(reader);
  return name.status() == ERROR_NOT_SUPPORTED ? std::string{} : name;
}

Status check_same_medium(const current_params& carrier) {
  const std::string& known = carrier.names().media_unique;
  if (known.empty() || !carrier.reader_has(ReaderFeature::UniqueName)) {
    return {};
  }
  const auto present = unique_name(*carrier.reader);
  if (present.status() == ERROR_MORE_DATA || (present.ok() && *present != known)) {
    return SCARD_W_REMOVED_CARD;
  }
  return present.status();
}

/// A carrier must have a credential, and none that follows a SESPAKE one may travel in the clear.
Status check_credentials(const AuthParams& auth) {
  bool declared = false;
  bool after_sespake = false;
  for (const AuthKind kind : {AuthKind::Container, AuthKind::CarrierPin, AuthKind::Puk}) {
    if (auth.has(kind)) {
      const bool sespake = auth.code(kind).method() == AuthMethod::Sespake;
      if (after_sespake && !sespake) {
        return SCARD_W_UNSUPPORTED_CARD;
      }
      declared = true;
      after_sespake = sespake;
    }
  }
  return declared ? ERROR_SUCCESS : SCARD_W_UNSUPPORTED_CARD;
}

bool uses_sespake(const AuthParams& auth) {
  return std::any_of(kAuthKinds.begin(), kAuthKinds.end(),
                     [&](AuthKind kind) { return auth.code(kind).method() == AuthMethod::Sespake; });
}

Status read_carrier_kind(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  ASSIGN_OR_RETURN(carrier.kind, car_get_flags(call, container, carrier));
  if (carrier.kind.has({CarrierKind::FolderIsContainerName, CarrierKind::MakesFolders}) &&
      !carrier.kind.has(CarrierKind::Folders)) {
    return traced(NTE_FAIL, "Carrier returned bad flags: {:x}", carrier.kind.rawValue());
  }
  return {};
}

Status read_functional_flags(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  if (!carrier.is_functional() && !uses_sespake(carrier.auth)) {
    carrier.fkc_flags = {};
    return {};
  }
  ASSIGN_OR_RETURN(carrier.fkc_flags, car_get_fkc_flags(call, container, carrier));
  if (carrier.fkc_flags.has(FkcFlag::SecureMessaging)) {
    ASSIGN_OR_RETURN(carrier.sm_params, rdr_get_sm_params(*carrier.reader));
  }
  return {};
}

/// What holds for a container of key files until its header has been read.
void reset_key_protection(current_params& carrier) {
  carrier.auth_container = {};
  carrier.parts.reset();
  carrier.stored.kind = ContainerKind::Password;
  carrier.stored.mirrored = true;
  carrier.stored.password_protected = carrier.is_software();
}

}  // namespace

Status car_capture_reader(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  RETURN_IF_FAILED(take_container_lock(carrier));
  if (carrier.connection.has(Connection::Captured)) {
    return {};
  }
  RETURN_IF_FAILED(with_restore({call, container, carrier}, {.needs = {}},
                                [&](const auto&) { return lock_reader(call, &container, carrier); }));
  send_unsent_sm_state(carrier);
  // Somebody else may have used the carrier since it was last locked.
  if (carrier.connection.has(Connection::AppletSelected) && carrier.selected_applet < carrier.applet_count) {
    RETURN_IF_FAILED(crdr_select_applet(call, container, carrier, carrier.selected_applet));
  }
  if (carrier.connection.has(Connection::FolderOpen) && carrier.kind.has(CarrierKind::Folders)) {
    return car_reopen_my_folder(call, container, carrier);
  }
  return {};
}

void car_release_reader(current_params& carrier) {
  if (carrier.connection.has(Connection::Captured)) {
    static_cast<void>(rdr_unlock(*carrier.reader));
    carrier.connection.clear(Connection::Captured);
  }
}

ReaderHold::ReaderHold(current_params& carrier) : call_{carrier.layer.provider}, carrier_{carrier} {
  if (!carrier_.reader) {
    status_ = ERROR_INVALID_PARAMETER;
  } else if (!carrier_.connection.has(Connection::Captured)) {
    status_ = lock_reader(call_, nullptr, carrier_);
    taken_ = status_.ok();
  }
}

ReaderHold::~ReaderHold() {
  if (taken_) {
    car_release_reader(carrier_);
  }
}

Expected<std::uint32_t> car_connect_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  const ReaderCall context{call, container, carrier};
  auto applet_count = with_restore(context, {}, [](const auto& reader) {
    auto count = rdr_connect_carrier(reader);
    if (is_restore_request(count.status())) {
      count = traced(NTE_FAIL, "Cannot connect to carrier, 0x{:x}", count.status().code());
    }
    return count;
  });
  if (applet_count.failed()) {
    car_release_reader(carrier);
    return applet_count;
  }
  if (const Status status = optional_answer(car_set_provider_callbacks(context)); status.failed()) {
    static_cast<void>(rdr_disconnect_carrier(*carrier.reader));
    return status;
  }
  carrier.connection.set(Connection::Connected);
  return applet_count;
}

Status car_disconnect_carrier(CSP_CALL_CTX& call, current_params& carrier) {
  if (!carrier.connection.has(Connection::Connected)) {
    return {};
  }
  RETURN_IF_FAILED(take_container_lock(carrier));
  RETURN_IF_FAILED(lock_reader(call, nullptr, carrier));
  static_cast<void>(rdr_disconnect_carrier(*carrier.reader));
  carrier.selected_applet = 0;
  carrier.connection.clear({Connection::Connected, Connection::AppletSelected});
  return {};
}

Status car_format_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  RETURN_IF_FAILED(car_capture_reader(call, container, carrier));
  const Status status = rdr_format_carrier(*carrier.reader).status();
  if (status.failed()) {
    car_release_reader(carrier);
  }
  return status;
}

Status car_local_machine(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, bool machine) {
  return with_restore({call, container, carrier}, {.needs = {}},
                      [&](const auto& reader) { return rdr_local_machine(reader, machine); });
}

Status crdr_select_applet(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                          std::uint32_t applet) {
  const ReaderCall context{call, container, carrier};
  carrier.connection.clear(Connection::AppletSelected);
  RETURN_IF_FAILED(connect_if_needed(context));
  RETURN_IF_FAILED(with_restore(context, {}, [&](const auto& reader) {
    const Status answer = rdr_select_applet(reader, applet);
    if (is_restore_request(answer) && answer != READER_RECONNECT) {
      return traced(NTE_FAIL, "Cannot select applet: {:x}", answer.code());
    }
    return answer.ok() && applet == carrier.selected_applet ? check_same_medium(carrier) : answer;
  }));
  if (applet != carrier.selected_applet) {
    carrier.change_names([](CarrierNames& names) {
      names.folder.clear();
      names.container.clear();
    });
  }
  carrier.selected_applet = applet;
  carrier.connection.set(Connection::AppletSelected);
  return {};
}

Status car_select_applet(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                         std::uint32_t applet) {
  RETURN_IF_FAILED(crdr_select_applet(call, container, carrier, applet));
  DeleteAuthParams(carrier);
  RETURN_IF_FAILED(read_carrier_kind(call, container, carrier));
  RETURN_IF_FAILED(FillConstantAuthParams(call, container, carrier));
  RETURN_IF_FAILED(check_credentials(carrier.auth));
  RETURN_IF_FAILED(read_functional_flags(call, container, carrier));
  carrier.hashes_documents = carrier.is_functional() && carrier.fkc_flags.has(FkcFlag::HashesDocument);
  if (!carrier.is_functional()) {
    reset_key_protection(carrier);
  }
  return {};
}

void car_deselect_applet(CSP_CALL_CTX& /*call*/, current_params& carrier) {
  if (carrier.fkc_flags.has(FkcFlag::SecureMessaging)) {
    delete_sm_context_from_cache(carrier, AuthKind::Container);
    car_set_sm_state(carrier, {});
  }
  static_cast<void>(car_folder_close(carrier));
  carrier.connection.clear(Connection::AppletSelected);
}

void car_set_sm_state(current_params& carrier, SmState state) {
  if (!carrier.reader) {
    return;
  }
  carrier.unsent_sm_state = state;
  if (carrier.connection.has(Connection::Captured)) {
    send_unsent_sm_state(carrier);
  }
}

void car_send_sm_state(current_params& carrier) {
  if (carrier.unsent_sm_state) {
    const ReaderHold hold{carrier};
    if (hold.status().ok()) {
      send_unsent_sm_state(carrier);
    }
  }
}

void car_leave_carrier(current_params& carrier) {
  ReaderHold hold{carrier};
  if (hold.status().ok()) {
    car_deselect_applet(hold.call(), carrier);
    // A carrier that does not answer is left all the same.
    static_cast<void>(car_disconnect_carrier(hold.call(), carrier));
  }
  car_release_reader(carrier);
}

Expected<Flags<CarrierKind>> car_get_flags(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  return with_restore({call, container, carrier}, {CallNeed::Applet}, rdr_get_universal_flags);
}

Expected<Flags<FkcFlag>> car_get_fkc_flags(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  return with_restore({call, container, carrier}, {CallNeed::Applet}, rdr_get_fkc_flags);
}

Expected<std::string> car_unique_get(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  RETURN_IF_FAILED(connect_if_needed({call, container, carrier}));
  return with_restore({call, container, carrier}, {}, unique_name);
}

Expected<std::string> car_get_user_defined_name(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                current_params& carrier) {
  return with_restore({call, container, carrier}, {kNeedsApplet}, rdr_get_user_defined_name);
}

Expected<std::string> car_get_applet_text_info(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                               current_params& carrier) {
  return with_restore({call, container, carrier}, {kNeedsApplet}, rdr_get_applet_text_info);
}

Expected<std::uint32_t> car_get_free_space(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  RETURN_IF_FAILED(crdr_select_applet(call, container, carrier, carrier.selected_applet));
  ASSIGN_OR_RETURN(const std::uint64_t space, with_restore({call, container, carrier}, {}, rdr_get_free_space));
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(space, UINT32_MAX));
}

bool is_allowed_unique(std::string_view pattern, const std::string& unique) {
  return support_regex_match(unique, pattern).value_or(false);
}

Status perform_post_action(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  const PendingAction action = carrier.pending_action;
  Status status;
  switch (action.kind) {
    case PendingAction::Kind::None:
      break;
    case PendingAction::Kind::CreateFolder:
      status = car_folder_open(call, container, carrier, FolderAccess::Create, action.folder.value_or(""));
      break;
    case PendingAction::Kind::ClearFolder:
      status = car_folder_clear(call, container, carrier);
      break;
    case PendingAction::Kind::RestoreDefaultLogin:
      status = car_restore_default_login(call, container, carrier);
      break;
    case PendingAction::Kind::ClearTries:
      status = car_clear_tries(call, container, carrier, action.credential);
      break;
  }
  carrier.pending_action.done = action.kind != PendingAction::Kind::None && status.ok();
  return status;
}

}  // namespace krsdk::csp
