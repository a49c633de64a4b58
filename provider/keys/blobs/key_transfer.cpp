#include "provider/keys/blobs/key_transfer.h"

#include <algorithm>

#include <openssl/x509.h>

#include "provider/algorithms/asn1.h"
#include "provider/containers/format/der.h"

namespace krsdk::csp {
namespace {

using namespace algorithms;

struct BlobParameters {
  ASN1_OBJECT* encryption_param_set;
};

struct EncryptedKey {
  ASN1_OCTET_STRING* encrypted_key;
  ASN1_OCTET_STRING* mask_key;
  ASN1_OCTET_STRING* mac_key;
};

struct PrivateKeyParameters {
  ASN1_BIT_STRING* attributes;
  X509_ALGOR* algorithm;
};

struct Content {
  ASN1_OCTET_STRING* seance_vector;
  EncryptedKey* key;
  PrivateKeyParameters* parameters;
};

struct Transfer {
  Content* content;
  ASN1_OCTET_STRING* hmac;
};

// clang-format off
ASN1_SEQUENCE(BlobParameters) = {
    ASN1_SIMPLE(BlobParameters, encryption_param_set, ASN1_OBJECT),
} static_ASN1_SEQUENCE_END(BlobParameters)

ASN1_SEQUENCE(EncryptedKey) = {
    ASN1_SIMPLE(EncryptedKey, encrypted_key, ASN1_OCTET_STRING),
    ASN1_IMP_OPT(EncryptedKey, mask_key, ASN1_OCTET_STRING, 0),
    ASN1_SIMPLE(EncryptedKey, mac_key, ASN1_OCTET_STRING),
} static_ASN1_SEQUENCE_END(EncryptedKey)

// The schema makes both fields optional, and the whole of it too, but a key cannot be used without them.
ASN1_SEQUENCE(PrivateKeyParameters) = {
    ASN1_SIMPLE(PrivateKeyParameters, attributes, ASN1_BIT_STRING),
    ASN1_IMP(PrivateKeyParameters, algorithm, X509_ALGOR, 0),
} static_ASN1_SEQUENCE_END(PrivateKeyParameters)

ASN1_SEQUENCE(Content) = {
    ASN1_SIMPLE(Content, seance_vector, ASN1_OCTET_STRING),
    ASN1_SIMPLE(Content, key, EncryptedKey),
    ASN1_IMP(Content, parameters, PrivateKeyParameters, 0),
} static_ASN1_SEQUENCE_END(Content)

ASN1_SEQUENCE(Transfer) = {
    ASN1_SIMPLE(Transfer, content, Content),
    ASN1_SIMPLE(Transfer, hmac, ASN1_OCTET_STRING),
} static_ASN1_SEQUENCE_END(Transfer)

void fill(Content& target, const GostKeyTransferContent& content) {
  // clang-format on
  set_bytes(target.seance_vector, content.ukm);
  set_bytes(target.key->encrypted_key, content.encrypted_key);
  if (content.encrypted_mask) {
    set_bytes(target.key->mask_key, *content.encrypted_mask);
  }
  set_bytes(target.key->mac_key, content.key_mac);
  set_named_bits(target.parameters->attributes, content.attributes);
  const auto algorithm = decode_der<X509_ALGOR>(ASN1_ITEM_rptr(X509_ALGOR), der_encode(content.algorithm).value());
  const InLibcrypto in_libcrypto;
  require(algorithm && X509_ALGOR_copy(target.parameters->algorithm, algorithm.get()) == 1);
}

}  // namespace

Bytes b2e_Gost28147_89_BlobParameters(const CRYPT_PARAMS& params) {
  const auto value = make_asn1<BlobParameters>(ASN1_ITEM_rptr(BlobParameters));
  require(set_oid(value->encryption_param_set, params.oid));
  return encode_der(value);
}

LPCRYPT_PARAMS e2b_Gost28147_89_BlobParameters(ByteView der) {
  const auto value = decode_der<BlobParameters>(ASN1_ITEM_rptr(BlobParameters), der);
  return value ? FindeOIDPointer(oid_of(value->encryption_param_set)) : nullptr;
}

Bytes encode_key_transfer_content(const GostKeyTransferContent& content) {
  const auto value = make_asn1<Content>(ASN1_ITEM_rptr(Content));
  fill(*value, content);
  return encode_der(value);
}

Bytes encode_key_transfer(const GostKeyTransferContent& content, ByteView mac) {
  const auto value = make_asn1<Transfer>(ASN1_ITEM_rptr(Transfer));
  fill(*value->content, content);
  set_bytes(value->hmac, mac);
  return encode_der(value);
}

std::optional<GostKeyTransfer> decode_key_transfer(ByteView der) {
  const auto value = decode_der<Transfer>(ASN1_ITEM_rptr(Transfer), der);
  // The MAC covers the DER, so another encoding of the same content would be a change that it does not see.
  if (!value || !std::ranges::equal(encode_der(value), der)) {
    return std::nullopt;
  }
  const Content& content = *value->content;
  const auto algorithm =
      der_decode<AlgorithmIdentifier>(encode_der(ASN1_ITEM_rptr(X509_ALGOR), content.parameters->algorithm));
  if (!algorithm) {
    return std::nullopt;
  }
  const ASN1_OCTET_STRING* mask = content.key->mask_key;
  return GostKeyTransfer{
      .content = {.ukm = toBytes(bytes_of(content.seance_vector)),
                  .encrypted_key = toBytes(bytes_of(content.key->encrypted_key)),
                  .encrypted_mask = mask != nullptr ? std::optional{toBytes(bytes_of(mask))} : std::nullopt,
                  .key_mac = toBytes(bytes_of(content.key->mac_key)),
                  .attributes = named_bits_of(content.parameters->attributes),
                  .algorithm = *algorithm},
      .encoded_content = encode_der(ASN1_ITEM_rptr(Content), &content),
      .mac = toBytes(bytes_of(value->hmac))};
}

}  // namespace krsdk::csp
