#pragma once

#include "provider/support/status.h"

namespace krsdk::csp {

struct CSP_CALL_CTX;
struct CRYPT_CONTAINER;
struct current_params;

/// Overwrites and removes the files of the open container, and def.key if that names it. extensions.key stays until
/// the folder goes. A file that cannot be overwritten is removed all the same, unless the carrier or its user is gone.
Status delete_kcar_context_file(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

}  // namespace krsdk::csp
