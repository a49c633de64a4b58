#include "provider/core/key_algorithms.h"

#include <algorithm>
#include <array>

#include "provider/algorithms/asn1.h"

namespace krsdk::csp {
namespace {

using namespace algorithms;
using Family = KeyFamily;

constexpr std::string_view id_ecDH = "1.3.132.1.12";
constexpr std::string_view id_X25519 = "1.3.101.110";

constexpr KeyAlgorithm symmetric(ALG_ID id, std::string_view oid) {
  return {id, Family::Symmetric, oid, oid, KeySpec::None};
}

/// Where rows share an OID, it stands for the first of them.
constexpr auto kKeyAlgorithms = std::to_array<KeyAlgorithm>({
    {CALG_GR3410EL, Family::Gost2001, id_GostR3410_2001, id_GostR3410_2001, KeySpec::Signature},
    {CALG_DH_EL_SF, Family::Gost2001, id_GostR3410_2001DH, id_GostR3410_2001, KeySpec::Exchange},
    {CALG_DH_EL_EPHEM, Family::Gost2001, id_GostR3410_2001DH, id_GostR3410_2001, KeySpec::None},
    {CALG_GR3410_12_256, Family::Gost256, id_tc26_gost3410_2012_256, id_tc26_gost3410_2012_256, KeySpec::Signature},
    {CALG_DH_GR3410_12_256_SF, Family::Gost256, id_tc26_agreement_gost_3410_2012_256, id_tc26_gost3410_2012_256,
     KeySpec::Exchange},
    {CALG_DH_GR3410_12_256_EPHEM, Family::Gost256, id_tc26_agreement_gost_3410_2012_256, id_tc26_gost3410_2012_256,
     KeySpec::None},
    {CALG_GR3410_12_512, Family::Gost512, id_tc26_gost3410_2012_512, id_tc26_gost3410_2012_512, KeySpec::Signature},
    {CALG_DH_GR3410_12_512_SF, Family::Gost512, id_tc26_agreement_gost_3410_2012_512, id_tc26_gost3410_2012_512,
     KeySpec::Exchange},
    {CALG_DH_GR3410_12_512_EPHEM, Family::Gost512, id_tc26_agreement_gost_3410_2012_512, id_tc26_gost3410_2012_512,
     KeySpec::None},

    {CALG_ECDSA, Family::Ecdsa, id_ecPublicKey, id_ecPublicKey, KeySpec::Signature},
    {CALG_ECDH, Family::Ecdsa, id_ecDH, id_ecPublicKey, KeySpec::Exchange},
    {CALG_ECDH_EPHEM, Family::Ecdsa, id_ecDH, id_ecPublicKey, KeySpec::None},
    {CALG_ED25519, Family::Eddsa, id_Ed25519, id_Ed25519, KeySpec::Signature},
    {CALG_X25519, Family::Eddsa, id_X25519, id_X25519, KeySpec::Exchange},
    {CALG_X25519_EPHEM, Family::Eddsa, id_X25519, id_X25519, KeySpec::None},
    {CALG_RSA_SIGN, Family::Rsa, id_rsaEncryption, id_rsaEncryption, KeySpec::Signature},
    {CALG_RSA_KEYX, Family::Rsa, id_rsaEncryption, id_rsaEncryption, KeySpec::Exchange},

    symmetric(CALG_G28147, "1.2.643.2.2.21"),
    symmetric(CALG_GR3412_2015_M, id_tc26_cipher_gost_3412_2015_M),
    symmetric(CALG_GR3412_2015_K, id_tc26_cipher_gost_3412_2015_K),
    symmetric(CALG_DES, "1.3.14.3.2.7"),
    symmetric(CALG_3DES_112, "1.2.643.2.2.31.112"),
    symmetric(CALG_3DES, "1.2.840.113549.3.7"),
    symmetric(CALG_RC2, "1.2.840.113549.3.2"),
    symmetric(CALG_RC4, "1.2.840.113549.3.4"),
    symmetric(CALG_AES_128, "2.16.840.1.101.3.4.1.2"),
    symmetric(CALG_AES_192, "2.16.840.1.101.3.4.1.22"),
    symmetric(CALG_AES_256, "2.16.840.1.101.3.4.1.42"),
    symmetric(CALG_GENERIC_SECRET, "1.2.643.2.2.31.111"),
    symmetric(CALG_GOST_GENERIC_SECRET, "1.2.643.2.2.31.113"),
    symmetric(CALG_HYBRID_SECRET, "1.2.643.2.2.31.114"),
});

template <typename Predicate>
const KeyAlgorithm* find_row(Predicate matches) {
  const auto* row = std::find_if(kKeyAlgorithms.begin(), kKeyAlgorithms.end(), matches);
  return row != kKeyAlgorithms.end() ? row : nullptr;
}

struct PublicKeyParametersRecord {
  ASN1_OBJECT* curve;
  ASN1_OBJECT* digest;
  ASN1_OBJECT* cipher;
};

// clang-format off
ASN1_SEQUENCE(PublicKeyParametersRecord) = {
    ASN1_SIMPLE(PublicKeyParametersRecord, curve, ASN1_OBJECT),
    ASN1_OPT(PublicKeyParametersRecord, digest, ASN1_OBJECT),
    ASN1_OPT(PublicKeyParametersRecord, cipher, ASN1_OBJECT),
} static_ASN1_SEQUENCE_END(PublicKeyParametersRecord)

    // clang-format on

    Bytes encode_oid(std::string_view oid) {
  ASN1_OBJECT* object = nullptr;
  require(set_oid(object, oid));
  return encode_der(Asn1<ASN1_OBJECT>{object, FreeAsn1{ASN1_ITEM_rptr(ASN1_OBJECT)}});
}

Expected<KeyParameters> decode_gost_parameters(const KeyAlgorithm& algorithm, ByteView der) {
  const auto named = take_public_key_parameters(der);
  const LPCRYPT_PARAMS curve = named ? FindeOIDPointer(named->curve) : nullptr;
  if (curve == nullptr || !der.empty() || !algorithm.fits(*curve)) {
    return NTE_BAD_DATA;
  }
  KeyParameters parameters = default_key_parameters(algorithm.id, curve);
  parameters.digest_present = !named->digest.empty();
  if (parameters.digest_present) {
    parameters.digest = connect_container_lpcrypt_params(parameters.digest->kind, named->digest);
  }
  if (!named->cipher.empty()) {
    parameters.cipher = FindeOIDPointer(named->cipher);
  }
  if (parameters.digest == nullptr || parameters.cipher == nullptr || !parameters.cipher->is_gost28147()) {
    return NTE_BAD_DATA;
  }
  return parameters;
}

// The named bits of a private key's attributes.
constexpr std::uint32_t kExchangeBit = 1U << 2;
constexpr std::uint32_t kEphemeralBit = 1U << 3;
constexpr std::uint32_t kAgreementBit = 1U << 5;

struct AttributeFlag {
  std::uint32_t bit;
  std::uint32_t flag;
};

constexpr std::array<AttributeFlag, 4> kAttributeFlags{{
    {1U << 0, CRYPT_EXPORTABLE},
    {1U << 1, CRYPT_USER_PROTECTED},
    {kAgreementBit, CRYPT_AGREEMENT_ALLOWED},
    {1U << 6, CRYPT_USER_PROTECTED_STRONG},
}};

}  // namespace

bool KeyAlgorithm::fits(const CRYPT_PARAMS& curve) const {
  switch (curve.kind) {
    case ParameterKind::Curve2001:
      return family == Family::Gost2001 || family == Family::Gost256;
    case ParameterKind::Curve256:
      return family == Family::Gost256;
    case ParameterKind::Curve512:
      return family == Family::Gost512;
    case ParameterKind::EcdsaCurve:
      return family == Family::Ecdsa;
    case ParameterKind::EddsaCurve:
      return family == Family::Eddsa;
    default:
      return false;
  }
}

const KeyAlgorithm* find_key_algorithm(ALG_ID algorithm) {
  return find_row([&](const KeyAlgorithm& row) { return row.id == algorithm; });
}

ALG_ID ASN1OBJID_2_AlgID(std::string_view oid) {
  if (const KeyAlgorithm* found = find_row([&](const KeyAlgorithm& row) { return row.oid == oid; })) {
    return found->id;
  }
  const LPCRYPT_PARAMS set = FindeOIDPointer(oid);
  return set != nullptr && set->is_gost28147() ? CALG_G28147 : 0;
}

std::string_view AlgID_2_SIGN_ASN1OBJID(ALG_ID algorithm) {
  const KeyAlgorithm* row = find_key_algorithm(algorithm);
  return row != nullptr ? row->public_key_oid : std::string_view{};
}

ALG_ID SIGN_ASN1OBJID_AND_SPEC_2_AlgID(std::string_view public_key_oid, KeySpec spec) {
  const auto* found =
      find_row([&](const auto& row) { return row.public_key_oid == public_key_oid && row.spec == spec; });
  return found != nullptr ? found->id : 0;
}

KeyParameters default_key_parameters(ALG_ID algorithm, LPCRYPT_PARAMS curve) {
  return {curve, get_def_hash_params_by_algid(algorithm), get_def_cipher_params_by_algid(algorithm),
          curve != nullptr && curve->kind == ParameterKind::Curve2001};
}

Bytes encode_public_key_parameters(const GostR3410_PublicKeyParameters& parameters) {
  const auto record = make_asn1<PublicKeyParametersRecord>(ASN1_ITEM_rptr(PublicKeyParametersRecord));
  require(set_oid(record->curve, parameters.curve));
  require(parameters.digest.empty() || set_oid(record->digest, parameters.digest));
  require(parameters.cipher.empty() || set_oid(record->cipher, parameters.cipher));
  return encode_der(record);
}

std::optional<GostR3410_PublicKeyParameters> take_public_key_parameters(ByteView& input) {
  const auto record = take_der<PublicKeyParametersRecord>(ASN1_ITEM_rptr(PublicKeyParametersRecord), input);
  if (!record) {
    return std::nullopt;
  }
  return GostR3410_PublicKeyParameters{oid_of(record->curve), oid_of(record->digest), oid_of(record->cipher)};
}

GostR3410_PublicKeyParameters b_2_GostR3410_PublicKeyParameters(ALG_ID algorithm, const KeyParameters& parameters) {
  const CRYPT_PARAMS& curve = *parameters.curve;
  const bool names_cipher = parameters.cipher != nullptr &&
                            parameters.cipher != get_def_cipher_params_by_algid(algorithm) &&
                            curve.kind == ParameterKind::Curve2001 && curve.oid != id_GostR3410_2001_TestParamSet;
  GostR3410_PublicKeyParameters named{std::string{curve.oid}};
  // The OIDs are told apart by position alone, so a cipher set cannot stand without a digest set before it.
  if (parameters.digest_present || names_cipher) {
    named.digest = (parameters.digest != nullptr ? parameters.digest : get_def_hash_params_by_algid(algorithm))->oid;
  }
  if (names_cipher) {
    named.cipher = parameters.cipher->oid;
  }
  return named;
}

std::string GetGR3410DigestParam(const GostR3410_PublicKeyParameters& parameters) {
  const LPCRYPT_PARAMS curve = FindeOIDPointer(parameters.curve);
  if (!parameters.digest.empty() || curve == nullptr) {
    return parameters.digest;
  }
  if (curve->kind == ParameterKind::Curve2001 || curve->kind == ParameterKind::Curve256) {
    return std::string{id_tc26_gost3411_2012_256};
  }
  return std::string{curve->kind == ParameterKind::Curve512 ? id_tc26_gost3411_2012_512 : ""};
}

Expected<AlgorithmIdentifier> b_2_AlgorithmIdentifier(ALG_ID algorithm, const KeyParameters& parameters,
                                                      AlgorithmOid which) {
  const KeyAlgorithm* row = find_key_algorithm(algorithm);
  if (row == nullptr || row->family == Family::Symmetric) {
    return NTE_BAD_ALGID;
  }
  AlgorithmIdentifier identifier{std::string{which == AlgorithmOid::Own ? row->oid : row->public_key_oid}};
  if (row->family == Family::Rsa) {
    identifier.parameters = toBytes(kDerNull);
  } else if (row->family != Family::Eddsa) {
    if (parameters.curve == nullptr) {
      return NTE_BAD_KEY;
    }
    identifier.parameters = row->is_gost()
                                ? encode_public_key_parameters(b_2_GostR3410_PublicKeyParameters(algorithm, parameters))
                                : encode_oid(parameters.curve->oid);
  }
  return identifier;
}

Expected<KeyParameters> AlgorithmIdentifier_2_b(const AlgorithmIdentifier& identifier) {
  const KeyAlgorithm* row = find_key_algorithm(ASN1OBJID_2_AlgID(identifier.algorithm));
  if (row == nullptr || row->family == Family::Symmetric) {
    return NTE_BAD_ALGID;
  }
  if (row->is_gost()) {
    return decode_gost_parameters(*row, identifier.parameters);
  }
  if (row->family != Family::Ecdsa) {
    return default_key_parameters(row->id, row->family == Family::Eddsa ? FindeOIDPointer(id_Curve25519) : nullptr);
  }
  const auto oid = decode_der<ASN1_OBJECT>(ASN1_ITEM_rptr(ASN1_OBJECT), identifier.parameters);
  const LPCRYPT_PARAMS curve = FindeOIDPointer(oid_of(oid.get()));
  if (curve == nullptr || !row->fits(*curve)) {
    return NTE_BAD_DATA;
  }
  return default_key_parameters(row->id, curve);
}

std::optional<PrivateKeyAttributes> get_private_key_attribute(std::uint32_t bits) {
  PrivateKeyAttributes attributes{0, KeySpec::Signature};
  if ((bits & kExchangeBit) != 0) {
    attributes.spec = (bits & kEphemeralBit) != 0 ? KeySpec::None : KeySpec::Exchange;
    bits &= ~kAgreementBit;
  } else if ((bits & kEphemeralBit) != 0) {
    return std::nullopt;
  }
  for (const auto& [bit, flag] : kAttributeFlags) {
    attributes.flags |= (bits & bit) != 0 ? flag : 0;
  }
  return attributes;
}

std::uint32_t set_private_key_attribute(PrivateKeyAttributes attributes) {
  std::uint32_t bits = 0;
  for (const auto& [bit, flag] : kAttributeFlags) {
    bits |= (attributes.flags & flag) != 0 ? bit : 0;
  }
  if (attributes.spec == KeySpec::Signature) {
    return bits;
  }
  return (bits & ~kAgreementBit) | kExchangeBit | (attributes.spec == KeySpec::None ? kEphemeralBit : 0);
}

}  // namespace krsdk::csp
