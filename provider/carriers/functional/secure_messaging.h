#pragma once

#include <krsdk/csp/auth_code.h>
#include <krsdk/csp/reader_module.h>

#include "provider/support/status.h"

// The protection of a reader module's traffic, under the key of the carrier's last SESPAKE login.

namespace krsdk::csp {

// Each answers `READER_LOGOUT` if there is no such key.
Status Carrier_Encrypt(current_params& carrier, ByteView data, ByteBuffer& output);
Status Carrier_Decrypt(current_params& carrier, ByteView data, ByteBuffer& output);
Status Carrier_ComputeMac(current_params& carrier, ByteView data, ByteBuffer& output);

/// Forgets the key if a login with that credential has made it.
void delete_sm_context_from_cache(current_params& carrier, AuthKind kind);

}  // namespace krsdk::csp
