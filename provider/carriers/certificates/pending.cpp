#include "provider/carriers/certificates/certificates.h"

namespace krsdk::csp {

Expected<Bytes> kcar_get_certificate(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/, KeySpec /*key_spec*/) {
  return NTE_NOT_SUPPORTED;
}

Status kcar_set_certificate(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& /*container*/, const CRYPT_KEY& /*key*/,
                            ByteView /*certificate*/) {
  return NTE_NOT_SUPPORTED;
}

}  // namespace krsdk::csp
