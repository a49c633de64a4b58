#pragma once

#include <array>
#include <functional>

#include "provider/carriers/container/current_params.h"

// The frame in which the call layer runs every reader operation.

namespace krsdk::csp {

struct ReaderCall {
  CSP_CALL_CTX& call;
  CRYPT_CONTAINER& container;
  current_params& carrier;
};

/// Acts on a reader's answer. Success means that the call is to be repeated; anything else is final.
Status RdrHandler(const ReaderCall& context, Status answer);

inline constexpr unsigned kMaxAttempts = 20;

/// What an operation needs before the reader is called.
enum class CallNeed : std::uint8_t {
  Applet = 0x01,
  Capture = 0x02,
  Folder = 0x04,  ///< The container's own, on a carrier that has folders.
};

struct Attempts {
  Flags<CallNeed> needs = CallNeed::Capture;
  unsigned limit = kMaxAttempts;
  /// When the attempts are used up, the result is the last answer instead of `NTE_FAIL`.
  bool keep_last_answer = false;
  /// A login with one of `finishing_logins` may do the operation's work, which `action` then describes to it.
  PendingAction action{};
  std::array<AuthKind, 2> finishing_logins{};
};

Status repeat_with_restore(const ReaderCall& context, const Attempts& attempts, const std::function<Status()>& attempt,
                           const char* operation);

/// Runs `ask(reader)` until it succeeds or fails for good, and gives its `Status` or `Expected`.
template <typename Ask>
auto with_restore(const ReaderCall& context, const Attempts& attempts, Ask ask,
                  const char* operation = __builtin_FUNCTION()) {
  using Result = std::invoke_result_t<Ask, const SUPSYS_CONTEXT&>;
  Result result = Status{};
  const Status status = repeat_with_restore(
      context, attempts,
      [&] {
        result = ask(*context.carrier.reader);
        return status_of(result);
      },
      operation);
  if constexpr (std::is_same_v<Result, Status>) {
    return status;
  } else {
    return status.ok() ? std::move(result) : Result{status};
  }
}

inline constexpr Flags<CallNeed> kNeedsApplet{CallNeed::Applet, CallNeed::Capture};

Status select_applet_if_needed(const ReaderCall& context);
Status open_folder_if_needed(const ReaderCall& context);

/// Whether a connection has found another number of applets than the object knows of.
inline bool is_other_carrier(const current_params& carrier, std::uint32_t applet_count) {
  return carrier.applet_count != 0 && carrier.applet_count != applet_count;
}

/// Whether the reader answered that the carrier is not there, or may be another one.
bool is_removal(Status answer);

/// Whether it asks to reconnect, or to open something again.
constexpr bool is_restore_request(Status answer) {
  return answer.code() >= READER_RECONNECT && answer.code() <= READER_REOPEN_FILE;
}

}  // namespace krsdk::csp
