#pragma once

#include <krsdk/csp/reader_keys.h>

#include "provider/containers/load/carrier_key.h"

// Public keys as certificates and carriers give them, in the form of `CARRIER_KEY::public_key`.

namespace krsdk::csp {

struct CertifiedKey {
  AlgorithmIdentifier algorithm;
  Bytes public_key;
};

/// `NTE_BAD_DATA` unless it is a certificate of a key that a container can hold. Its signature is not verified.
Expected<CertifiedKey> parse_certificate_for_public_key(ByteView certificate);

/// The point whose coordinates have `size` bytes each.
Bytes point_from_carrier(const CarrierPoint& point, std::size_t size);

Expected<Bytes> rsa_pubkey_to_asn1_blob(const CarrierRsaPublicKey& key);

/// The reverse, for reader modules. `kind` must be 0. `size` is that of `key`, which may be null to ask for it.
Status Carrier_DecodeAsn1blob(std::uint32_t kind, ByteView der, CarrierRsaPublicKey* key, std::size_t& size);

}  // namespace krsdk::csp
