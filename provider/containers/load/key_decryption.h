#pragma once

#include "provider/containers/load/header_info.h"

namespace krsdk::csp {

/// Reads one copy of the key and mask files, and puts its keys into the slots of the open container, marked for a
/// rewrite. `NTE_BAD_KEY_STATE` unless they are the very keys that the header describes; the slots then stay as they
/// were. The caller holds the `CarrierLock`.
Status load_master(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, KeyFileCopy copy);

}  // namespace krsdk::csp
