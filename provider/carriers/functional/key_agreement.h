#pragma once

#include <krsdk/secret_bytes.h>

#include "provider/core/container.h"

// Key agreement with a key that never leaves its carrier. Both operations take the `CarrierLock`.

namespace krsdk::csp {

enum class CarrierAgreement {
  None = 0,
  Plain = 1,
  Masked = 2,  ///< The carrier takes a mask for its answer.
};

Expected<CarrierAgreement> kcar_is_able_dh(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec key_spec);

/// The secret agreed with the key of a PUBLICKEYBLOB under a little-endian UKM, less `mask` in each 32-bit word. The
/// mask is as long as the secret, and all zeros for a carrier that takes none.
Expected<SecretBytes> kcar_perform_dh(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec key_spec, ByteView ukm,
                                      ByteView peer_blob, ByteView mask);

}  // namespace krsdk::csp
