#pragma once

#include <string>

#include <krsdk/csp/reader_login.h>

#include "provider/core/call_context.h"
#include "provider/support/status.h"

// The reader call layer. Each `car_` operation captures the reader, calls it, and when the module asks for it restores
// the connection or logs in and calls again. The caller holds the carrier's object mutex, and releases the reader when
// its own operation ends.

namespace krsdk::csp {

/// Takes the container's lock and the reader's own, unless they are held. A fresh lock restores the applet and folder.
Status car_capture_reader(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);
/// Lets the reader's lock go, if it is held.
void car_release_reader(current_params& carrier);

/// For a callback that works on a carrier under a call context of its own, which ends with the callback: the reader
/// that it captures is released before it returns, so that the module never keeps a call that has ended as the caller
/// of its lock.
class [[nodiscard]] ReaderLoan {
 public:
  explicit ReaderLoan(current_params& carrier) : carrier_{carrier} {}
  ReaderLoan(const ReaderLoan&) = delete;
  ReaderLoan& operator=(const ReaderLoan&) = delete;
  ~ReaderLoan() { car_release_reader(carrier_); }

 private:
  current_params& carrier_;
};

/// For a command that may come when the carrier does not hold its reader, as a teardown's do: only the holder of a
/// reader's lock may send it anything, since another object on the same carrier may be between two of its own
/// commands. Takes the lock unless the carrier holds it, and then lets it go again. It restores nothing.
class [[nodiscard]] ReaderHold {
 public:
  explicit ReaderHold(current_params& carrier);
  ReaderHold(const ReaderHold&) = delete;
  ReaderHold& operator=(const ReaderHold&) = delete;
  ~ReaderHold();

  /// The reader's answer to its lock. Nothing may be sent unless it is success.
  Status status() const { return status_; }
  /// For what is sent under it.
  CSP_CALL_CTX& call() { return call_; }

 private:
  CSP_CALL_CTX call_;
  current_params& carrier_;
  Status status_;
  bool taken_ = false;
};

/// The number of the carrier's applets.
Expected<std::uint32_t> car_connect_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);
/// Does nothing unless the carrier is connected. It never opens a window, so it needs no context.
Status car_disconnect_carrier(CSP_CALL_CTX& call, current_params& carrier);
/// Succeeds for a reader that cannot format.
Status car_format_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);
Status car_local_machine(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, bool machine);

/// Connects if need be and selects the applet. `SCARD_W_REMOVED_CARD` if the carrier is no longer the same.
Status crdr_select_applet(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                          std::uint32_t applet);
/// Also reads what the applet says about itself: its kind, its credentials and its secure messaging.
Status car_select_applet(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, std::uint32_t applet);
/// Ends secure messaging and closes the folder.
void car_deselect_applet(CSP_CALL_CTX& call, current_params& carrier);
/// Sent at once if the carrier holds its reader, else by its next capture: it never waits for the reader, which
/// another object may hold while it shows a window.
void car_set_sm_state(current_params& carrier, SmState state);
/// Sends a state that was left for the next capture, taking the reader for it.
void car_send_sm_state(current_params& carrier);
/// Takes the reader, ends secure messaging, closes the folder, disconnects, and lets the reader go: the carrier is
/// left to the other objects on it, which open their own folders again at their next capture.
void car_leave_carrier(current_params& carrier);

Expected<Flags<CarrierKind>> car_get_flags(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);
Expected<Flags<FkcFlag>> car_get_fkc_flags(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

/// What tells this carrier from all others. Empty for a reader that has no such name.
Expected<std::string> car_unique_get(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);
Expected<std::string> car_get_user_defined_name(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                current_params& carrier);
Expected<std::string> car_get_applet_text_info(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);
/// All ones for no limit.
Expected<std::uint32_t> car_get_free_space(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

/// Whether a carrier's unique name matches a regular expression. Nothing matches a malformed one.
bool is_allowed_unique(std::string_view pattern, const std::string& unique);

/// Runs the action that a login request interrupted, if any, and records whether it succeeded.
Status perform_post_action(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

}  // namespace krsdk::csp
