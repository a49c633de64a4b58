#include "tests/support/certificates.h"

#include <openssl/ec.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "provider/algorithms/asn1.h"
#include "tests/support/crypto_api.h"

namespace krsdk::test {

Bytes certificateFor(ByteView publicKey, const char* purpose, std::chrono::seconds validity) {
  using csp::algorithms::make_asn1, csp::algorithms::decode_der, csp::algorithms::encode_der;
  const auto certificate = make_asn1<X509>(ASN1_ITEM_rptr(X509));
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), static_cast<long>(validity.count()));
  const auto subject = decode_der<X509_PUBKEY>(ASN1_ITEM_rptr(X509_PUBKEY), publicKey);
  const std::uint8_t* key = nullptr;
  int keySize = 0;
  X509_ALGOR* algorithm = nullptr;
  check(subject && X509_PUBKEY_get0_param(nullptr, &key, &keySize, &algorithm, subject.get()) == 1);
  const ASN1_OBJECT* family = nullptr;
  int parametersType = V_ASN1_UNDEF;
  const void* parameters = nullptr;
  X509_ALGOR_get0(&family, &parametersType, &parameters, algorithm);
  void* parametersCopy = nullptr;
  if (parametersType == V_ASN1_OBJECT) {
    parametersCopy = OBJ_dup(static_cast<const ASN1_OBJECT*>(parameters));
  } else if (parametersType == V_ASN1_SEQUENCE) {
    parametersCopy = ASN1_STRING_dup(static_cast<const ASN1_STRING*>(parameters));
  }
  check(X509_PUBKEY_set0_param(X509_get_X509_PUBKEY(certificate.get()), OBJ_dup(family), parametersType, parametersCopy,
                               static_cast<std::uint8_t*>(OPENSSL_memdup(key, keySize)), keySize) == 1);
  if (purpose != nullptr) {
    X509_EXTENSION* usage = X509V3_EXT_conf_nid(nullptr, nullptr, NID_ext_key_usage, purpose);
    check(usage != nullptr && X509_add_ext(certificate.get(), usage, -1) == 1);
    X509_EXTENSION_free(usage);
  }
  EVP_PKEY* signer = EVP_EC_gen("P-256");
  X509_sign(certificate.get(), signer, EVP_sha256());
  EVP_PKEY_free(signer);
  return encode_der(certificate);
}

}  // namespace krsdk::test
