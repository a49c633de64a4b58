#pragma once

#include <vector>

#include "provider/containers/format/key_files.h"
#include "provider/keys/material/key_material.h"

// Reading the key files of the foreign form. The caller holds the `CarrierLock`.

namespace krsdk::csp {

/// `NTE_BAD_KEY_STATE` unless the masks are intact, in which case they seed the container's generator.
Status check_ForeignPrivateMasks(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                 const ForeignPrivateMasks& masks);

/// Opens `token` with the mask file of the same copy, and gives its keys in their order, under masks of any kind.
Expected<std::vector<CRYPT_KEY_MATERIAL>> load_foreign_keys(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                            current_params& carrier, KeyFileCopy copy,
                                                            AuthenticatedData token);

}  // namespace krsdk::csp
