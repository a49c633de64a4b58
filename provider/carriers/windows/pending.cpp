#include "provider/carriers/windows/password_windows.h"
#include "provider/carriers/windows/reader_window.h"
#include "provider/carriers/windows/window_parameters.h"

namespace krsdk::csp {

Expected<std::string> kcar_select_container(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/,
                                            std::uint32_t /*flags*/) {
  return NTE_SILENT_CONTEXT;
}

Status kcar_set_wnd_reader_info(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/, const void* /*record*/) {
  return NTE_NOT_SUPPORTED;
}

Status kcar_get_wnd_reader_list(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/, OutputBuffer /*output*/,
                                std::uint32_t /*flags*/) {
  return NTE_NOT_SUPPORTED;
}

Status kcar_get_wnd_reader_icon(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/, OutputBuffer /*output*/,
                                std::uint32_t /*flags*/) {
  return NTE_NOT_SUPPORTED;
}

}  // namespace krsdk::csp
