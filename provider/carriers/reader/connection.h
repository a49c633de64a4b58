#pragma once

#include <string>

#include <krsdk/csp/reader_login.h>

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
void car_set_sm_state(current_params& carrier, SmState state);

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
