#include "provider/carriers/windows/password_windows.h"
#include "provider/carriers/windows/reader_window.h"
#include "provider/carriers/windows/window_parameters.h"

namespace krsdk::csp {

Expected<std::string> kcar_select_container(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/,
                                            std::uint32_t /*flags*/) {
  return NTE_SILENT_CONTEXT;
}

}  // namespace krsdk::csp
