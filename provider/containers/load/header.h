#pragma once

#include "provider/containers/load/header_info.h"

// Reading a container's header. The caller holds the `CarrierLock`.

namespace krsdk::csp {

struct CRYPT_CONTAINER;
struct current_params;

enum class AlgorithmFilter {
  Any,
  ProviderType,  ///< A key that the context's provider type does not offer gives `NTE_PROV_TYPE_NO_MATCH`.
};

/// Reads and verifies the header in the open folder, or asks a carrier that keeps the key information itself.
Expected<FKCKCRead> read_header_info(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                     AlgorithmFilter filter);

/// Makes the header the content of the open container, unless that is marked as current. Loaded keys are dropped, and
/// so is a kept password that the header no longer accepts.
Status synchronize_container_info_ex(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                     bool folder_is_open);

inline Status synchronize_container_info(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  return synchronize_container_info_ex(call, container, carrier, false);
}

/// The same, and also if the content is marked as current but another process has changed the header since.
Status refresh_container_info(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

/// `NTE_SILENT_CONTEXT` if the keys need a user's consent that the context cannot ask for.
Status check_consent_is_possible(const CRYPT_CONTAINER& container, const KeySlots& keys);

/// Makes `header` the content of the open container, and marks that as current.
void adopt_header_info(current_params& carrier, FKCKCRead header);

}  // namespace krsdk::csp
