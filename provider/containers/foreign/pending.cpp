#include "provider/containers/foreign/foreign_keys.h"

namespace krsdk::csp {

Status check_ForeignPrivateMasks(CSP_CALL_CTX&, CRYPT_CONTAINER&, current_params&, const ForeignPrivateMasks&) {
  return NTE_NOT_SUPPORTED;
}

Expected<std::vector<CRYPT_KEY_MATERIAL>> load_foreign_keys(CSP_CALL_CTX&, CRYPT_CONTAINER&, current_params&,
                                                            KeyFileCopy, const AuthenticatedData&) {
  return NTE_NOT_SUPPORTED;
}

}  // namespace krsdk::csp
