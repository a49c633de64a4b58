#pragma once

#include <krsdk/csp/algorithms.h>

#include "provider/carriers/container/carrier_ref.h"
#include "provider/carriers/container/documents.h"
#include "provider/support/status.h"

// What comes before the use of a container's key: the carrier is there, and the user agrees.

namespace krsdk::csp {

/// Whether the keys may be used only while their carrier is in its reader.
bool kcar_should_check_carrier(current_params& carrier);

/// Makes sure that such a carrier is there, and asks for it if not: `SCARD_W_REMOVED_CARD`. Runs under a `CarrierLock`.
Status int_kcar_check_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);
/// The same for the context's container. It takes the lock.
Status kcar_check_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container);

/// Whether the user or the carrier wants to see what this context signs, so that its hash objects must keep it.
bool shows_documents(const CRYPT_CONTAINER& container);

/// Lets the user confirm a signature over `hash`, if documents are displayed. `document` is what the hash object has
/// collected for that, if anything.
Status kcar_confirm_signature(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ALG_ID hash_algorithm, ByteView hash,
                              const Bytes* document = nullptr);

}  // namespace krsdk::csp
