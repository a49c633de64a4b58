#include "provider/carriers/reader/restore.h"

#include <algorithm>

#include "platform/base/ownership.h"
#include "provider/carriers/functional/sespake.h"
#include "provider/carriers/pins/authentication.h"
#include "provider/carriers/pins/password_cache.h"
#include "provider/carriers/pins/password_change.h"
#include "provider/carriers/reader/connection.h"
#include "provider/carriers/reader/files.h"
#include "provider/carriers/reader/folders.h"
#include "provider/carriers/reader/login.h"
#include "provider/carriers/windows/password_windows.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

/// After these the carrier in the reader may be another one.
constexpr std::array kRemovalCodes{SCARD_E_NO_SMARTCARD,       SCARD_E_NOT_READY,   SCARD_E_INVALID_VALUE,
                                   SCARD_E_READER_UNAVAILABLE, SCARD_E_NO_SERVICE,  SCARD_E_NO_READERS_AVAILABLE,
                                   SCARD_W_UNPOWERED_CARD,     SCARD_W_REMOVED_CARD};
constexpr std::array kUnhandledCodes{ERROR_INVALID_PARAMETER, NTE_BAD_DATA, NTE_NO_MEMORY, NTE_FAIL};

template <typename Values, typename Value>
bool is_among(const Values& values, Value value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

Status too_many_retries(Status last_answer, const char* operation = __builtin_FUNCTION(), int line = __builtin_LINE()) {
  const std::uint32_t code = last_answer.code();
  write_trace(TSupportDbContext::Provider, TraceLevel::Error, operation, line, "Too many restore retries, 0x{:x}",
              fmt::make_format_args(code));
  return NTE_FAIL;
}

/// Brings the connection back, level by level, to where it was when the reader's request arrived.
class Restoration {
 public:
  explicit Restoration(const ReaderCall& context)
      : call_{context.call},
        container_{context.container},
        carrier_{context.carrier},
        reached_{carrier_.connection},
        file_{carrier_.open_file} {}

  /// Nothing if the answer is no request.
  std::optional<Status> act_on(Status answer) {
    if (const AuthKind kind = requested_login(answer.code()); kind != AuthKind::None) {
      return log_in(kind);
    }
    switch (answer.code()) {
      case READER_RECONNECT:
        return reconnect();
      case READER_RESELECT_APPLET:
        return reselect();
      case READER_REOPEN_FOLDER:
        return reopen_folder();
      case READER_REOPEN_FILE:
        return reopen_file();
      case READER_LOGOUT:
        drop_sm(carrier_);
        return car_logout(call_, container_, carrier_);
      case READER_CHANGE_EVERY_PASSWORD:
        return change_every_password_wnd(call_, container_, carrier_);
      case READER_CHANGE_PUK:
        return change_password_wnd(call_, container_, carrier_, AuthKind::None, AuthKind::Puk);
      case READER_CHANGE_CARRIER_PIN:
        return change_password_wnd(call_, container_, carrier_, AuthKind::None, AuthKind::CarrierPin);
      case READER_SET_CONTAINER_PASSWORD:
        return SetNewHardwareContainerPassword(call_, container_, carrier_);
      default:
        return std::nullopt;
    }
  }

 private:
  Status log_in(AuthKind kind) {
    if (kind != AuthKind::Container) {
      carrier_.connection.clear(Connection::FolderOpen);  // A login to the carrier may leave it in its root.
    }
    return PerformAuth(call_, container_, carrier_, kind);
  }

  Status reconnect() {
    carrier_.connection.clear(
        {Connection::Connected, Connection::AppletSelected, Connection::FolderOpen, Connection::FileOpen});
    const Expected<std::uint32_t> applet_count = car_connect_carrier(call_, container_, carrier_);
    if (applet_count.status() == READER_RECONNECT) {
      return traced(NTE_FAIL, "Cannot connect to carrier: {:x}", applet_count.status().code());
    }
    RETURN_IF_FAILED(applet_count);
    if (is_other_carrier(carrier_, *applet_count)) {
      return SCARD_W_REMOVED_CARD;
    }
    RETURN_IF_FAILED(car_local_machine(call_, container_, carrier_, container_.flags.has(AcquireFlag::MachineKeyset)));
    return reached_.has(Connection::AppletSelected) ? reselect() : Status{};
  }

  Status reselect() {
    carrier_.connection.clear({Connection::AppletSelected, Connection::FolderOpen, Connection::FileOpen});
    if (carrier_.is_functional() && carrier_.fkc_flags.has(FkcFlag::SecureMessaging)) {
      drop_sm(carrier_);
    }
    RETURN_IF_FAILED(crdr_select_applet(call_, container_, carrier_, carrier_.selected_applet));
    if (reached_.has(Connection::FolderOpen)) {
      return reopen_folder();
    }
    return reached_.has(Connection::FileOpen) ? reopen_file() : Status{};
  }

  Status reopen_folder() {
    carrier_.connection.clear({Connection::FolderOpen, Connection::FileOpen});
    const Status status = car_my_folder_open_with_restore_auth(call_, container_, carrier_);
    return reached_.has(Connection::FileOpen) ? reopen_file() : status;
  }

  Status reopen_file() {
    carrier_.connection.clear(Connection::FileOpen);
    return file_ ? car_file_open(call_, container_, carrier_, file_->mode, file_->file) : Status{};
  }

  CSP_CALL_CTX& call_;
  CRYPT_CONTAINER& container_;
  current_params& carrier_;
  Flags<Connection> reached_;
  std::optional<OpenFile> file_;
};

Status serve_requests(const ReaderCall& context, Status first_answer) {
  // Restoring calls the reader, which may ask for more of the same: without a limit that would exhaust the stack.
  thread_local unsigned nesting = 0;
  ++nesting;
  const ScopeExit leave{[] { --nesting; }};

  Restoration restoration{context};
  Status answer = first_answer;
  for (unsigned actions = 0; actions < kMaxAttempts && nesting <= kMaxAttempts; ++actions) {
    const std::optional<Status> result = restoration.act_on(answer);
    if (!result) {
      return answer;
    }
    answer = *result;
    if (answer == first_answer) {
      break;
    }
  }
  return too_many_retries(answer, "RdrHandler");
}

/// Serves a login request with the operation on record. True if the login has performed it.
Expected<bool> log_in_for(const ReaderCall& context, const PendingAction& action, Status request) {
  PendingAction& pending = context.carrier.pending_action;
  if (pending.kind != PendingAction::Kind::None) {
    return NTE_FAIL;
  }
  pending = action;
  const ScopeExit forget{[&] { pending = {}; }};
  RETURN_IF_FAILED(RdrHandler(context, request));
  return pending.kind == action.kind && pending.done;
}

}  // namespace

bool is_removal(Status answer) { return is_among(kRemovalCodes, answer.code()); }

Status RdrHandler(const ReaderCall& context, Status answer) {
  const Status result = serve_requests(context, answer);
  if (is_removal(result)) {
    DeleteAllMyPasswords(context.carrier);
  } else if (is_among(kUnhandledCodes, result.code())) {
    trace_error("Cannot handle reader error: 0x{:x}", result.code());
  }
  return result;
}

Status repeat_with_restore(const ReaderCall& context, const Attempts& attempts, const std::function<Status()>& attempt,
                           const char* operation) {
  if (!context.carrier.reader) {
    return ERROR_INVALID_PARAMETER;
  }
  if (attempts.needs.has(CallNeed::Applet)) {
    RETURN_IF_FAILED(select_applet_if_needed(context));
  }
  Status answer;
  for (unsigned made = 0; made < attempts.limit; ++made) {
    if (attempts.needs.has(CallNeed::Capture)) {
      RETURN_IF_FAILED(car_capture_reader(context.call, context.container, context.carrier));
    }
    if (attempts.needs.has(CallNeed::Folder)) {
      RETURN_IF_FAILED(open_folder_if_needed(context));
    }
    answer = attempt();
    if (answer.ok()) {
      return {};
    }
    const AuthKind login = requested_login(answer.code());
    if (login == AuthKind::None || !is_among(attempts.finishing_logins, login)) {
      RETURN_IF_FAILED(RdrHandler(context, answer));
    } else if (const auto done = log_in_for(context, attempts.action, answer); done.value_or(true)) {
      return done.status();
    }
  }
  return attempts.keep_last_answer ? answer : too_many_retries(answer, operation);
}

Status select_applet_if_needed(const ReaderCall& context) {
  const auto& [call, container, carrier] = context;
  if (carrier.connection.has(Connection::AppletSelected)) {
    return {};
  }
  return crdr_select_applet(call, container, carrier, carrier.selected_applet);
}

Status open_folder_if_needed(const ReaderCall& context) {
  const auto& [call, container, carrier] = context;
  if (!carrier.kind.has(CarrierKind::Folders) || carrier.connection.has(Connection::FolderOpen)) {
    return {};
  }
  return car_my_folder_open(call, container, carrier);
}

}  // namespace krsdk::csp
