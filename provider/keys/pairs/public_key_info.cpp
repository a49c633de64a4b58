#include "provider/keys/pairs/public_key_info.h"

#include <openssl/x509.h>

#include "platform/base/byte_order.h"
#include "provider/algorithms/asn1.h"
#include "provider/containers/key_families.h"
#include "provider/keys/pairs/user_keys.h"

namespace krsdk::csp {
namespace {

using namespace algorithms;

struct PublicKeyInfoRecord {
  X509_ALGOR* algorithm;
  ASN1_BIT_STRING* key;
};

// clang-format off
ASN1_SEQUENCE(PublicKeyInfoRecord) = {
    ASN1_SIMPLE(PublicKeyInfoRecord, algorithm, X509_ALGOR),
    ASN1_SIMPLE(PublicKeyInfoRecord, key, ASN1_BIT_STRING),
} static_ASN1_SEQUENCE_END(PublicKeyInfoRecord)

constexpr std::array<std::uint8_t, 1> kUncompressed{POINT_CONVERSION_UNCOMPRESSED};
// clang-format on

Bytes with_coordinates_reversed(ByteView point) {
  return concat(reversed(point.first(point.size() / 2)), reversed(point.subspan(point.size() / 2)));
}

Bytes encode_point(const CRYPT_KEY_PAIR& pair) {
  if (!is_gost_key_pair(pair.alg_id)) {
    return concat(kUncompressed, with_coordinates_reversed(pair.public_key));
  }
  const auto octets = make_asn1<ASN1_OCTET_STRING>(ASN1_ITEM_rptr(ASN1_OCTET_STRING));
  ASN1_OCTET_STRING* field = octets.get();
  set_bytes(field, pair.public_key);
  return encode_der(octets);
}

/// Empty if `key` is malformed.
Bytes decode_point(ALG_ID algorithm, ByteView key) {
  if (is_gost_key_pair(algorithm)) {
    return toBytes(bytes_of(decode_der<ASN1_OCTET_STRING>(ASN1_ITEM_rptr(ASN1_OCTET_STRING), key).get()));
  }
  return !key.empty() && key.front() == kUncompressed.front() ? with_coordinates_reversed(key.subspan(1)) : Bytes{};
}

}  // namespace

Expected<Bytes> encode_public_key_info(const PublicKeyInfo& info) {
  const auto record = make_asn1<PublicKeyInfoRecord>(ASN1_ITEM_rptr(PublicKeyInfoRecord));
  auto parameters = decode_der<ASN1_TYPE>(ASN1_ITEM_rptr(ASN1_ANY), info.algorithm.parameters);
  if (!set_oid(record->algorithm->algorithm, info.algorithm.algorithm) ||
      (!parameters && !info.algorithm.parameters.empty())) {
    return CRYPT_E_ASN1_CORRUPT;
  }
  record->algorithm->parameter = parameters.release();
  set_bit_string(record->key, info.key);
  return encode_der(record);
}

Expected<PublicKeyInfo> decode_public_key_info(ByteView der) {
  const auto record = decode_der<PublicKeyInfoRecord>(ASN1_ITEM_rptr(PublicKeyInfoRecord), der);
  if (!record) {
    return CRYPT_E_ASN1_CORRUPT;
  }
  PublicKeyInfo info{{oid_of(record->algorithm->algorithm)}, toBytes(bytes_of(record->key))};
  if (record->algorithm->parameter != nullptr) {
    info.algorithm.parameters = encode_der(ASN1_ITEM_rptr(ASN1_ANY), record->algorithm->parameter);
  }
  return info;
}

Expected<PublicKeyInfo> export_public_key_info(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, KeySpec slot) {
  ASSIGN_OR_RETURN(const KeyPairPtr pair, open_user_key_pair(call, container, slot));
  RETURN_IF_FAILED(complete_public_key(call, container, *pair));
  ASSIGN_OR_RETURN(auto algorithm, b_2_AlgorithmIdentifier(pair->alg_id, pair->parameters, AlgorithmOid::PublicKey));
  return PublicKeyInfo{std::move(algorithm), encode_point(*pair)};
}

Expected<KeyPairPtr> import_public_key_info(const PublicKeyInfo& info) {
  ASSIGN_OR_RETURN(const KeyParameters parameters, AlgorithmIdentifier_2_b(info.algorithm));
  const ALG_ID algorithm = ASN1OBJID_2_AlgID(info.algorithm.algorithm);
  return create_public_key(algorithm, parameters, decode_point(algorithm, info.key));
}

}  // namespace krsdk::csp
