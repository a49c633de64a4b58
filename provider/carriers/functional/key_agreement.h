#pragma once

#include <krsdk/secret_bytes.h>

#include "provider/core/container.h"

// Key agreement with a key that never leaves its carrier. Both operations take the `CarrierLock`.

namespace krsdk::csp {

/// How the carrier says that it agrees keys.
enum class CarrierAgreement { None = 0, Mode1 = 1, Mode2 = 2 };

/// For the key of that spec or, if there is none, for the keys of the context's provider type.
Expected<CarrierAgreement> kcar_is_able_dh(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec key_spec);

/// What the carrier agrees with the key of a PUBLICKEYBLOB, as `AgreementRequest::agreed` describes it: less `mask`,
/// for a carrier of the second mode. The UKM is little-endian; more than 16 bytes of it are `ERROR_INVALID_PARAMETER`.
Expected<SecretBytes> kcar_perform_dh(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec key_spec, ByteView ukm,
                                      ByteView peer_blob, ByteView mask = {});

}  // namespace krsdk::csp
