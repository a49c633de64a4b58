#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <krsdk/csp/constants.h>

#include "provider/core/parameter_sets.h"
#include "provider/support/asn1_values.h"
#include "provider/support/status.h"

// How the algorithm, the parameters and the attributes of a key are named in DER.

namespace krsdk::csp {

inline constexpr std::string_view id_GostR3410_2001 = "1.2.643.2.2.19";
inline constexpr std::string_view id_GostR3410_2001DH = "1.2.643.2.2.98";
inline constexpr std::string_view id_tc26_gost3410_2012_256 = "1.2.643.7.1.1.1.1";
inline constexpr std::string_view id_tc26_gost3410_2012_512 = "1.2.643.7.1.1.1.2";
inline constexpr std::string_view id_tc26_agreement_gost_3410_2012_256 = "1.2.643.7.1.1.6.1";
inline constexpr std::string_view id_tc26_agreement_gost_3410_2012_512 = "1.2.643.7.1.1.6.2";
inline constexpr std::string_view id_ecPublicKey = "1.2.840.10045.2.1";
inline constexpr std::string_view id_rsaEncryption = "1.2.840.113549.1.1.1";
inline constexpr std::string_view id_Ed25519 = "1.3.101.112";

/// The slot of a key in its container.
enum class KeySpec : std::uint32_t { None = 0, Exchange = AT_KEYEXCHANGE, Signature = AT_SIGNATURE };

enum class KeyFamily { Gost2001, Gost256, Gost512, Ecdsa, Eddsa, Rsa, Symmetric };

/// A row of the algorithm table.
struct KeyAlgorithm {
  ALG_ID id;
  KeyFamily family;
  std::string_view oid;             ///< Tells an exchange key from a signature key where the family has two.
  std::string_view public_key_oid;  ///< As certificates name the family.
  KeySpec spec;                     ///< None for ephemeral and symmetric keys.

  bool is_gost() const { return family <= KeyFamily::Gost512; }
  /// Whether the keys of the algorithm can lie on that curve.
  bool fits(const CRYPT_PARAMS& curve) const;
};

/// Null for an algorithm outside the table.
const KeyAlgorithm* find_key_algorithm(ALG_ID algorithm);

/// 0 for an OID outside the table. The OID of a cipher parameter set names its cipher.
ALG_ID ASN1OBJID_2_AlgID(std::string_view oid);
/// The `public_key_oid` of an algorithm; empty for one outside the table.
std::string_view AlgID_2_SIGN_ASN1OBJID(ALG_ID algorithm);
/// The algorithm of that family for that slot, or 0.
ALG_ID SIGN_ASN1OBJID_AND_SPEC_2_AlgID(std::string_view public_key_oid, KeySpec spec);

/// The parameter sets of a key pair.
struct KeyParameters {
  LPCRYPT_PARAMS curve = nullptr;
  LPCRYPT_PARAMS digest = nullptr;
  LPCRYPT_PARAMS cipher = nullptr;
  bool digest_present = false;  ///< Whether its encoding names the digest set.
};

/// Those of a new key on that curve. The digest set is named only beside the curves of 2001 (RFC 9215, section 4.2).
KeyParameters default_key_parameters(ALG_ID algorithm, LPCRYPT_PARAMS curve);

/// GostR3410-2012-PublicKeyParameters. An empty OID is an absent one.
struct GostR3410_PublicKeyParameters {
  std::string curve;
  std::string digest;
  std::string cipher;
};

Bytes encode_public_key_parameters(const GostR3410_PublicKeyParameters& parameters);
/// Decodes the element at the start of `input`, and moves `input` past it.
std::optional<GostR3410_PublicKeyParameters> take_public_key_parameters(ByteView& input);

/// Leaves out the cipher set where it is the default of the family, or the curve is one of 2012 or for tests.
GostR3410_PublicKeyParameters b_2_GostR3410_PublicKeyParameters(ALG_ID algorithm, const KeyParameters& parameters);

/// The digest set that the parameters name or that their curve implies; empty if there is none.
std::string GetGR3410DigestParam(const GostR3410_PublicKeyParameters& parameters);

/// Which OID of a `KeyAlgorithm` is written.
enum class AlgorithmOid { Own, PublicKey };

/// The parameters are the GOST structure, the curve's OID for ECDSA and ECDH, NULL for RSA and none for EdDSA.
/// `NTE_BAD_ALGID` for an algorithm that is no key pair's.
Expected<AlgorithmIdentifier> b_2_AlgorithmIdentifier(ALG_ID algorithm, const KeyParameters& parameters,
                                                      AlgorithmOid which = AlgorithmOid::Own);

/// The reverse, with the defaults for what is absent. `NTE_BAD_ALGID` for an unknown algorithm, `NTE_BAD_DATA` for
/// parameters that are malformed, unknown or not those of the algorithm.
Expected<KeyParameters> AlgorithmIdentifier_2_b(const AlgorithmIdentifier& identifier);

/// What the attribute BIT STRING of a stored or transferred private key says.
struct PrivateKeyAttributes {
  /// `CRYPT_EXPORTABLE`, `CRYPT_USER_PROTECTED`, `CRYPT_USER_PROTECTED_STRONG` and `CRYPT_AGREEMENT_ALLOWED`.
  std::uint32_t flags = 0;
  KeySpec spec = KeySpec::None;
};

/// The string is given as a word whose lowest bit is its bit 0. Nothing if it names no kind of key.
std::optional<PrivateKeyAttributes> get_private_key_attribute(std::uint32_t bits);
std::uint32_t set_private_key_attribute(PrivateKeyAttributes attributes);

}  // namespace krsdk::csp
