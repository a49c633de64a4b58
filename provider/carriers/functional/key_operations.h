#pragma once

#include <array>
#include <functional>
#include <string>

#include "provider/carriers/reader/api/key_api.h"
#include "provider/containers/load/carrier_key.h"
#include "provider/keys/hash/hash.h"

// Using the keys of the context's container without their secrets. Each operation takes the `CarrierLock`.

namespace krsdk::csp {

/// Has the carrier sign the value of `hash`, and verifies its answer. `NTE_BAD_ALGID` unless the hash suits the key.
Expected<Bytes> kcar_create_full_fkc_signature(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_COMMON_HASH& hash,
                                               KeySpec key_spec);

/// A private-key operation of RSA. Its numbers are little-endian.
struct RsaOperation {
  ByteView input;
  std::array<std::uint32_t, 2> modes{};  ///< For the carrier.
  const CarrierHash* hash = nullptr;
  /// Turns the carrier's number into the result. It is required.
  std::function<Expected<SecretBytes>(SecretBytes)> complete;
};

Expected<SecretBytes> kcar_fkc_rsa_exptmod(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec key_spec,
                                           const RsaOperation& operation);

struct ContainerPublicKey {
  Bytes value;  ///< As `CARRIER_KEY::public_key`.
  LPCRYPT_PARAMS params = nullptr;
};

/// `NTE_NO_KEY` if there is no such key, or only its secret can tell; `NTE_BAD_ALGID` for a master key.
Expected<ContainerPublicKey> kcar_get_public_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec key_spec);

/// The encryption set that the key's certificate names; empty if there is none.
Expected<std::string> kcar_get_key_enc_oid(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec key_spec);

}  // namespace krsdk::csp
