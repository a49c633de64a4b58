#include "provider/algorithms/certificate.h"

#include <openssl/x509.h>

#include "provider/algorithms/asn1.h"

namespace krsdk::csp::algorithms {

std::optional<SubjectPublicKey> subject_public_key_of(ByteView certificate) {
  const auto decoded = take_der<X509>(ASN1_ITEM_rptr(X509), certificate);
  const std::uint8_t* key = nullptr;
  int key_size = 0;
  X509_ALGOR* algorithm = nullptr;
  if (!decoded ||
      X509_PUBKEY_get0_param(nullptr, &key, &key_size, &algorithm, X509_get_X509_PUBKEY(decoded.get())) != 1) {
    return std::nullopt;
  }
  return SubjectPublicKey{
      .algorithm = oid_of(algorithm->algorithm),
      .parameters =
          algorithm->parameter != nullptr ? encode_der(ASN1_ITEM_rptr(ASN1_ANY), algorithm->parameter) : Bytes{},
      .key = Bytes(key, key + key_size),
  };
}

}  // namespace krsdk::csp::algorithms
