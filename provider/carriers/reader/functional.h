#pragma once

#include "provider/carriers/reader/api/key_api.h"
#include "provider/keys/material/key_material.h"

// Keys and hashes that live on a functional carrier. `Bytes` and views are in the provider's byte order, the least
// significant byte first; the carrier's own records are in its order.

namespace krsdk::csp {

// The three ways to a new key update `key.able_dh`, and give `NTE_BAD_ALGID` for a key that no carrier keeps.
Expected<CarrierPoint> car_simple_key_gen(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                          NewCarrierKey& key, ByteView random);
Expected<CarrierRsaPublicKey> car_simple_rsa_key_gen(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                     current_params& carrier, NewCarrierKey& key,
                                                     std::size_t modulus_size, ByteView random);
/// `material` has a multiplicative mask; `public_key` is X, then Y.
Status car_simple_key_set(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, NewCarrierKey& key,
                          const CRYPT_KEY_MATERIAL& material, ByteView public_key);

Expected<CarrierPoint> car_get_public_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                          std::uint32_t key_spec);
Expected<CarrierRsaPublicKey> car_get_rsa_public_key(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                     current_params& carrier, std::uint32_t key_spec);
Expected<ALG_ID> car_get_key_algid(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                   std::uint32_t key_spec);
Expected<CarrierKeyParams> car_get_public_key_param(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                    current_params& carrier, std::uint32_t key_spec);
/// `NTE_BAD_DATA` for a parameter set that is unknown.
Expected<std::string_view> car_get_public_key_oid(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                  current_params& carrier, std::uint32_t key_spec);
Expected<std::uint32_t> car_get_able_dh(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                        std::uint32_t key_spec);
Expected<std::uint32_t> car_get_key_permissions(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                                std::uint32_t key_spec);
Status car_set_2001(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

/// A key of the open container.
struct CarrierKeyName {
  std::uint32_t key_spec = 0;
  ALG_ID algorithm = 0;
};

/// r, then s, in `signature_size` bytes. `ERROR_INVALID_PARAMETER` if the carrier's halves have another size.
Expected<Bytes> car_signature_simple(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                     CarrierKeyName key, const CarrierHash* carrier_hash, ByteView hash,
                                     std::size_t signature_size);

/// A signature, and the record of the provider's part in it.
struct WeakSignature {
  Bytes signature;
  SecretBytes share;
  Bytes commitment;
  Bytes response;
};

/// The provider's share is drawn below `order`, the order of the key's group.
Expected<WeakSignature> car_weak_signature_simple(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                  current_params& carrier, CarrierKeyName key, ByteView order,
                                                  const CarrierHash* carrier_hash, ByteView hash,
                                                  std::size_t signature_size);

Expected<SecretBytes> car_rsa_exptmod(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                      std::uint32_t key_spec, std::array<std::uint32_t, 2> modes,
                                      const CarrierHash* carrier_hash, ByteView input);

/// The coordinates of `peer` have `coordinate_size` bytes each. A `mask` goes to the carrier in its answer buffer, as
/// `AgreementRequest::agreed` describes; without one the buffer is a point long.
Expected<SecretBytes> car_agreement_simple(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                           CarrierKeyName key, const CarrierPoint& peer, std::size_t coordinate_size,
                                           ByteView keying_material, ByteView mask);

Expected<CarrierHash> car_hash_init(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                    ALG_ID algorithm);
Status car_hash_data(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, const CarrierHash& hash,
                     ByteView data);
Expected<Bytes> car_hash_getval(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                CarrierHash& hash);
Status car_hash_destroy(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                        const CarrierHash& hash);

/// 1 for a carrier that keeps no level.
Expected<std::uint32_t> car_get_container_level(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                current_params& carrier);
/// `index` is the type of a typed container parameter, 0 to 10.
Status car_set_container_param(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                               std::uint32_t index, ByteView value);
Expected<std::uint32_t> car_get_hardware_store_flags(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                     current_params& carrier);
Status car_set_hardware_store_flags(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                    std::uint32_t flags);

Expected<std::vector<std::string>> car_userkey_oids_list(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                         current_params& carrier);
Expected<std::vector<CarrierCurve>> car_userkey_elliptic_curve_id_list(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                                       current_params& carrier);
Expected<RsaLengthRange> car_userkey_rsa_len_range(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                   current_params& carrier);

}  // namespace krsdk::csp
