#pragma once

#include <vector>

#include "provider/containers/format/token_schema.h"
#include "provider/containers/load/carrier_key.h"

namespace krsdk::csp {

/// Authenticates the token in `file` under the PIN, and decrypts one key for each of the slots, in their order.
///
/// `NTE_FAIL` if the envelope breaks a rule or the PIN does not unwrap its key, `NTE_BAD_HASH` if its MAC is wrong,
/// and `NTE_BAD_KEY_STATE` if the token is malformed or its keys are not those that the slots describe.
Expected<std::vector<SecretBytes>> open_token(const AuthenticatedData& file, ByteView pin, const KeySlots& slots);

}  // namespace krsdk::csp
