#include "provider/containers/load/public_keys.h"

#include "platform/base/byte_order.h"
#include "provider/algorithms/asn1.h"
#include "provider/algorithms/certificate.h"
#include "provider/algorithms/foreign_signatures.h"

namespace krsdk::csp {
namespace {

constexpr std::uint8_t kUncompressedPoint = 0x04;

Bytes point_from_big_endian(ByteView x, ByteView y) { return concat(reversed(x), reversed(y)); }

std::optional<Bytes> gost_point(ByteView key) {
  const auto octets = algorithms::decode_der<ASN1_OCTET_STRING>(ASN1_ITEM_rptr(ASN1_OCTET_STRING), key);
  return octets ? std::optional{toBytes(algorithms::bytes_of(octets.get()))} : std::nullopt;
}

std::optional<Bytes> ecdsa_point(ByteView key) {
  if (key.size() % 2 == 0 || key.front() != kUncompressedPoint) {
    return std::nullopt;
  }
  const std::size_t size = key.size() / 2;
  return point_from_big_endian(key.subspan(1, size), key.last(size));
}

std::optional<Bytes> public_key_of(const algorithms::SubjectPublicKey& subject) {
  const ALG_ID algorithm = ASN1OBJID_2_AlgID(subject.algorithm);
  if (is_gost_key_pair(algorithm)) {
    return gost_point(subject.key);
  }
  if (is_ecdsa_key(algorithm)) {
    return ecdsa_point(subject.key);
  }
  if (algorithm == CALG_ED25519) {
    return algorithms::ed25519_decode_point(subject.key);
  }
  return is_rsa_key(algorithm) ? std::optional{subject.key} : std::nullopt;
}

}  // namespace

Expected<CertifiedKey> parse_certificate_for_public_key(ByteView certificate) {
  const auto subject = algorithms::subject_public_key_of(certificate);
  auto public_key = subject ? public_key_of(*subject) : std::nullopt;
  if (!public_key || public_key->empty()) {
    return NTE_BAD_DATA;
  }
  return CertifiedKey{{subject->algorithm, subject->parameters}, *std::move(public_key)};
}

Bytes point_from_carrier(const CarrierPoint& point, std::size_t size) {
  return point_from_big_endian(ByteView{point.x}.first(size), ByteView{point.y}.first(size));
}

Expected<Bytes> rsa_pubkey_to_asn1_blob(const CarrierRsaPublicKey& key) {
  if (key.modulus_length > key.modulus.size()) {
    return ERROR_INVALID_PARAMETER;
  }
  return algorithms::encode_rsa_public_key({toBytes(ByteView{key.modulus}.first(key.modulus_length)), key.exponent});
}

Status Carrier_DecodeAsn1blob(std::uint32_t kind, ByteView der, CarrierRsaPublicKey* key, std::size_t& size) {
  if (kind != 0) {
    return ERROR_INVALID_PARAMETER;
  }
  const std::size_t room = std::exchange(size, sizeof(CarrierRsaPublicKey));
  if (key == nullptr || room == 0) {
    return {};
  }
  if (room < size) {
    return ERROR_MORE_DATA;
  }
  const auto decoded = algorithms::decode_rsa_public_key(der);
  if (!decoded || decoded->modulus.size() > key->modulus.size()) {
    return ERROR_INVALID_PARAMETER;
  }
  *key = {decoded->exponent, static_cast<std::uint32_t>(decoded->modulus.size()), {}};
  std::ranges::copy(decoded->modulus, key->modulus.begin());
  return {};
}

}  // namespace krsdk::csp
