#pragma once

#include "provider/keys/pairs/key_pair.h"

namespace krsdk::csp {

/// An X.509 SubjectPublicKeyInfo.
struct PublicKeyInfo {
  AlgorithmIdentifier algorithm;
  /// For a GOST key an OCTET STRING of x and y, little-endian (RFC 9215); else the uncompressed point of SEC 1.
  Bytes key;
};

/// `CRYPT_E_ASN1_CORRUPT` for an OID or parameters that are malformed.
Expected<Bytes> encode_public_key_info(const PublicKeyInfo& info);
/// `CRYPT_E_ASN1_CORRUPT` unless `der` is exactly one such value.
Expected<PublicKeyInfo> decode_public_key_info(ByteView der);

Expected<PublicKeyInfo> export_public_key_info(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec slot);
/// A public-only pair, whose point has been checked.
Expected<KeyPairPtr> import_public_key_info(const PublicKeyInfo& info);

}  // namespace krsdk::csp
