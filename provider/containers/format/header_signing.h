#pragma once

#include "provider/containers/load/header_info.h"

namespace krsdk::csp {

struct CRYPT_CONTAINER;
struct current_params;

struct HeaderSignature {
  AlgorithmIdentifier algorithm;
  Bytes value;
};

/// Signs the encoding of a header with the primary key of `signer`; without a key pair the signature is a digest.
///
/// Where the carrier needed its user and did not get a PIN, that is the result. Any other failure is
/// `NTE_BAD_KEY_STATE`.
Expected<HeaderSignature> make_and_set_signature(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                 current_params& carrier, const ContainerContent& signer,
                                                 ByteView header);

}  // namespace krsdk::csp
