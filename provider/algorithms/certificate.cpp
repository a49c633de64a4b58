#include "provider/algorithms/certificate.h"

#include <ctime>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "provider/algorithms/asn1.h"

namespace krsdk::csp::algorithms {

std::optional<SubjectPublicKey> subject_public_key_of(ByteView certificate) {
  const InLibcrypto in_libcrypto;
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

std::optional<std::int64_t> not_after_of(ByteView certificate) {
  const InLibcrypto in_libcrypto;
  const auto decoded = take_der<X509>(ASN1_ITEM_rptr(X509), certificate);
  std::tm end{};
  if (!decoded || ASN1_TIME_to_tm(X509_get0_notAfter(decoded.get()), &end) != 1) {
    return std::nullopt;
  }
  return ::timegm(&end);
}

std::optional<std::vector<std::string>> extended_key_usages_of(ByteView certificate) {
  const InLibcrypto in_libcrypto;
  const auto decoded = take_der<X509>(ASN1_ITEM_rptr(X509), certificate);
  if (!decoded) {
    return std::nullopt;
  }
  const Asn1<EXTENDED_KEY_USAGE> usages{
      static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(decoded.get(), NID_ext_key_usage, nullptr, nullptr)),
      FreeAsn1{ASN1_ITEM_rptr(EXTENDED_KEY_USAGE)}};
  if (!usages) {
    return std::nullopt;
  }
  std::vector<std::string> purposes;
  for (int index = 0; index < sk_ASN1_OBJECT_num(usages.get()); ++index) {
    purposes.push_back(oid_of(sk_ASN1_OBJECT_value(usages.get(), index)));
  }
  return purposes;
}

std::optional<SignedContent> signed_content_of(ByteView certificate) {
  const InLibcrypto in_libcrypto;
  const auto decoded = take_der<X509>(ASN1_ITEM_rptr(X509), certificate);
  const int size = decoded ? i2d_re_X509_tbs(decoded.get(), nullptr) : 0;
  if (size <= 0) {
    return std::nullopt;
  }
  Bytes content(static_cast<std::size_t>(size));
  std::uint8_t* cursor = content.data();
  require(i2d_re_X509_tbs(decoded.get(), &cursor) == size);
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, decoded.get());
  return SignedContent{std::move(content), toBytes(bytes_of(signature))};
}

}  // namespace krsdk::csp::algorithms
