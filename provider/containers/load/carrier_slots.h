#pragma once

#include <krsdk/csp/reader_keys.h>
#include <krsdk/csp/reader_module.h>

#include "provider/containers/load/header_info.h"

// The keys of a functional carrier that keeps no header, and is asked about them instead.

namespace krsdk::csp {

constexpr ContainerFile certificate_file(KeySpec key_spec) {
  return key_spec == KeySpec::Exchange ? ContainerFile::ExchangeCertificate : ContainerFile::SignatureCertificate;
}

/// What a header would say of the container in the open folder. The caller holds the `CarrierLock`.
Expected<FKCKCRead> read_key_info_from_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

/// The parameter set of a key on that curve; null for an unknown one.
LPCRYPT_PARAMS IDg_2_LPCRYPT_PARAMS(CarrierCurve curve, KeySpec key_spec);

}  // namespace krsdk::csp
