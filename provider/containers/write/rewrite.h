#pragma once

#include "provider/containers/write/write_set.h"

// Carrying out the plan that is attached to an open container. The caller holds the `CarrierLock`.

namespace krsdk::csp {

struct PasswordRecord;

/// Writes the container, and makes the plan the content of the open container. A failure leaves the container as it
/// was, on the carrier and in memory.
///
/// `password` is the new one of a password-protected plan, and is kept afterwards; null goes on with the kept one.
Status ChangeContainer(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                       const PasswordRecord* password);

inline Status SetContainer(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  return ChangeContainer(call, container, carrier, nullptr);
}

/// `ChangeContainer` for a software container whose protection changes. If its key was split, the user may have the
/// parts deleted, which nothing needs any more.
Status SetSoftwarePasswordWithSetContainer(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                           const PasswordRecord* password);

/// Makes `image` the header of a software container that holds no keys (else `NTE_BAD_KEY_STATE`).
Status import_header(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, ByteView image);

}  // namespace krsdk::csp
