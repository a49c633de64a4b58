#include "provider/keys/blobs/public_key_blob.h"

#include <algorithm>
#include <climits>

#include "platform/base/byte_order.h"
#include "provider/algorithms/asn1.h"
#include "provider/containers/key_families.h"
#include "provider/keys/blobs/blob_header.h"

namespace krsdk::csp {
namespace {

/// A compressed point ends with this plus the lowest bit of y.
constexpr std::uint8_t kCompressedEven = 2;

bool is_ecdsa_family(ALG_ID algorithm) { return is_ecdsa_key(algorithm) || algorithm == CALG_ECDH_EPHEM; }

/// A blob names the signature algorithm of the key's family. 0 for an algorithm that has no such blob.
ALG_ID public_algorithm(ALG_ID algorithm) {
  if (is_ecdsa_family(algorithm)) {
    return CALG_ECDSA;
  }
  if (is_gost_2001_key(algorithm)) {
    return CALG_GR3410EL;
  }
  if (is_gost_2012_256_key(algorithm)) {
    return CALG_GR3410_12_256;
  }
  return is_gost_2012_512_key(algorithm) ? CALG_GR3410_12_512 : 0;
}

/// Without parameters, ECDSA and ECDH coordinates travel with their most significant byte first.
Bytes ecdh_blob_coord_rotate(ByteView coordinate, ALG_ID algorithm, std::uint32_t flags) {
  return is_ecdsa_family(algorithm) && (flags & CRYPT_NO_PARAMETERS) != 0 ? reversed(coordinate) : toBytes(coordinate);
}

Bytes b2e_EllipticPublicKeyMaterial(ALG_ID algorithm, ByteView point, std::uint32_t flags) {
  const ByteView y = point.last(point.size() / 2);
  Bytes encoded = ecdh_blob_coord_rotate(point.first(point.size() / 2), algorithm, flags);
  if ((flags & CRYPT_COMPRESSED_POINT) != 0) {
    encoded.push_back(kCompressedEven + (y.front() & 1));
  } else {
    append(encoded, ecdh_blob_coord_rotate(y, algorithm, flags));
  }
  return encoded;
}

Expected<Bytes> decode_point(const algorithms::Curve& curve, ALG_ID algorithm, ByteView encoded, std::uint32_t flags) {
  const std::size_t size = curve.size();
  if (encoded.size() != 2 * size && encoded.size() != size + 1) {
    return NTE_BAD_DATA;
  }
  const Bytes x = ecdh_blob_coord_rotate(encoded.first(size), algorithm, flags);
  if (encoded.size() == 2 * size) {
    return concat(x, ecdh_blob_coord_rotate(encoded.last(size), algorithm, flags));
  }
  const bool is_odd = (encoded.back() & 1) != 0;
  std::optional<Bytes> point = (encoded.back() & ~1) == kCompressedEven ? curve.decompress(x, is_odd) : std::nullopt;
  if (!point) {
    return NTE_BAD_PUBLIC_KEY;
  }
  return *std::move(point);
}

/// The bytes of the element at the start of `input`, which moves past it. Empty if it is malformed.
Bytes take_element(ByteView& input) {
  const ByteView start = input;
  const bool taken = algorithms::take_der<ASN1_TYPE>(ASN1_ITEM_rptr(ASN1_ANY), input) != nullptr;
  return taken ? toBytes(start.first(start.size() - input.size())) : Bytes{};
}

}  // namespace

Expected<Bytes> EncodeEllipticPublicKeyParameters(ALG_ID algorithm, const KeyParameters& parameters) {
  ASSIGN_OR_RETURN(AlgorithmIdentifier identifier,
                   b_2_AlgorithmIdentifier(public_algorithm(algorithm), parameters, AlgorithmOid::PublicKey));
  return std::move(identifier.parameters);
}

Expected<Bytes> b2e_EllipticPublicKey(ALG_ID algorithm, ByteView parameters, ByteView point, std::uint32_t blob_type,
                                      std::uint32_t flags) {
  if (blob_type != PUBLICKEYBLOB && blob_type != PUBLICKEYBLOBEX) {
    return NTE_BAD_TYPE;
  }
  if (public_algorithm(algorithm) == 0) {
    return NTE_BAD_ALGID;
  }
  if (point.empty()) {
    return NTE_BAD_KEY_STATE;
  }
  const Bytes encoded = b2e_EllipticPublicKeyMaterial(algorithm, point, flags);
  const BLOBHEADER header{.type = static_cast<std::uint8_t>(blob_type), .algorithm = public_algorithm(algorithm)};
  return concat(start_blob(header, {kKeyPairMagic, static_cast<std::uint32_t>(encoded.size() * CHAR_BIT)}), parameters,
                encoded);
}

Expected<Bytes> ExportEllipticPublicKey(const CRYPT_KEY_PAIR& pair, std::uint32_t blob_type, std::uint32_t flags) {
  Bytes parameters;
  if ((flags & CRYPT_NO_PARAMETERS) == 0) {
    ASSIGN_OR_RETURN(parameters, EncodeEllipticPublicKeyParameters(pair.alg_id, pair.parameters));
  }
  return b2e_EllipticPublicKey(pair.alg_id, parameters, pair.public_key, blob_type, flags);
}

Expected<KeyParameters> e2b_CERT_GR3410_PARAMETERS(ByteView& input, ALG_ID algorithm, const KeyParameters* known) {
  const Bytes element = take_element(input);
  if (std::ranges::equal(element, kDerNull)) {
    if (known == nullptr) {
      return NTE_BAD_PUBLIC_KEY;
    }
    return KeyParameters{known->curve, known->digest, known->cipher, !is_ecdsa_family(algorithm)};
  }
  if (element.empty()) {
    return NTE_BAD_DATA;
  }
  ASSIGN_OR_RETURN(
      const KeyParameters parameters,
      AlgorithmIdentifier_2_b({std::string{AlgID_2_SIGN_ASN1OBJID(public_algorithm(algorithm))}, element}));
  if (known != nullptr && (parameters.curve != known->curve || parameters.digest != known->digest)) {
    return NTE_BAD_DATA;
  }
  return parameters;
}

Expected<KeyPairPtr> CreateKeyPair(ByteView blob, std::uint32_t flags, const KeyParameters* known) {
  BlobReader reader{blob};
  const ALG_ID algorithm = reader.header().algorithm;
  reader.word();  // The magic, which the caller has checked.
  const std::uint32_t bit_length = reader.word();
  ByteView rest = reader.rest();
  if (public_algorithm(algorithm) == 0) {
    return NTE_BAD_ALGID;
  }

  KeyParameters parameters;
  if ((flags & CRYPT_NO_PARAMETERS) == 0) {
    ASSIGN_OR_RETURN(parameters, e2b_CERT_GR3410_PARAMETERS(rest, algorithm, known));
  } else if (known != nullptr) {
    parameters = *known;
  }
  if (parameters.curve == nullptr || parameters.curve->curve() == nullptr) {
    return NTE_BAD_DATA;
  }
  // The length is that of the point as it is written, whole or compressed, which the point itself must fill.
  if (bit_length != std::uint64_t{rest.size()} * CHAR_BIT) {
    return NTE_BAD_DATA;
  }
  ASSIGN_OR_RETURN(const Bytes point, decode_point(*parameters.curve->curve(), algorithm, rest, flags));
  return create_public_key(algorithm, parameters, point);
}

}  // namespace krsdk::csp
