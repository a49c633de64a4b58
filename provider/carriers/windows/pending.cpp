#include "provider/carriers/windows/password_windows.h"
#include "provider/carriers/windows/questions.h"
#include "provider/carriers/windows/reader_message.h"
#include "provider/carriers/windows/reader_window.h"

namespace krsdk::csp {

Status CallPasswordAndSignWindow(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/, current_params& /*carrier*/,
                                 const PasswordWindow& /*window*/) {
  return NTE_SILENT_CONTEXT;
}

Status change_password_wnd(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/, current_params& /*carrier*/,
                           AuthKind /*old_kind*/, AuthKind /*kind*/) {
  return NTE_SILENT_CONTEXT;
}

Status change_every_password_wnd(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/, current_params& /*carrier*/) {
  return NTE_SILENT_CONTEXT;
}

Status carrier_wnd_read(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/) { return NTE_SILENT_CONTEXT; }

Status carrier_wnd_write(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/) { return NTE_SILENT_CONTEXT; }

Status downgrade_secure_level_wnd(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/) { return NTE_SILENT_CONTEXT; }

Status ask_carrier_format(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/, std::string_view /*reader*/) {
  return NTE_SILENT_CONTEXT;
}

Status ask_unknown_format(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/) { return NTE_SILENT_CONTEXT; }

bool carrier_delete_parts(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/) { return false; }

bool change_expiring_sespake_password(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/) { return false; }

bool auto_format_warning(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/) { return false; }

Expected<std::shared_ptr<current_params>> select_reader_from_wnd(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/,
                                                                 Flags<AcquireFlag> /*flags*/,
                                                                 const SearchPattern& /*pattern*/,
                                                                 const ReaderListRef& /*readers*/,
                                                                 AuthPositions /*positions*/) {
  return NTE_SILENT_CONTEXT;
}

Status wnd_ask_insert_current_reader(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/,
                                     current_params& /*carrier*/) {
  return NTE_SILENT_CONTEXT;
}

Status Carrier_ShowMessage(const CallerRecord& /*caller*/, const CarrierMessage& /*message*/) {
  return NTE_SILENT_CONTEXT;
}

}  // namespace krsdk::csp
