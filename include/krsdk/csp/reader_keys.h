#pragma once

#include <krsdk/csp/reader_module.h>

// The records of a functional carrier, which keeps keys and computes with them. Every number in them (a hash value, a
// key, a coordinate, half a signature) has its most significant byte first.

namespace krsdk::csp {

enum class CarrierKeyKind : std::uint32_t {
  Gost2001 = 1,
  Gost2012_256 = 2,
  Gost2012_512 = 3,
  Elliptic = 4,
  Rsa = 5,
};

/// A carrier's name for a curve. Parameter sets that differ in name only share one.
enum class CarrierCurve : std::uint32_t {
  None = 0,
  Gost256C = 1,
  Gost256B = 2,
  Gost256D = 3,
  Gost256A = 4,
  Gost512A = 9,
  Gost512B = 10,
  Gost512C = 11,
  Prime192v1 = 12,
  Secp224r1 = 13,
  Prime256v1 = 14,
  Secp384r1 = 15,
};

inline constexpr std::size_t kMaxCarrierCurves = 50;

enum class CurveUse : std::uint32_t { Sespake = 0, UserKey = 1 };

struct CurveIdsRequest {
  CurveUse use;
  std::uint32_t credential;  ///< For `CurveUse::Sespake`: the kind of the credential.
  std::size_t count;         ///< In: `kMaxCarrierCurves`.
  CarrierCurve* curves;
};

inline constexpr std::size_t kMaxCarrierNumberSize = 64;

/// A number of up to 512 bits, at the start of its field.
using CarrierNumberField = std::array<std::uint8_t, kMaxCarrierNumberSize>;

struct CarrierPoint {
  CarrierNumberField x;
  CarrierNumberField y;
};

/// A number from the module.
struct CarrierNumber {
  std::size_t length;
  CarrierNumberField bytes;
};

inline constexpr std::size_t kMaxRsaModulusSize = 1024;

struct CarrierRsaPublicKey {
  std::uint32_t exponent;
  std::uint32_t modulus_length;
  std::array<std::uint8_t, kMaxRsaModulusSize> modulus;
};

/// In bits.
struct RsaLengthRange {
  std::uint32_t minimum;
  std::uint32_t maximum;
  std::uint32_t step;
};

/// The key that the carrier is to make or take, in the open container.
struct NewCarrierKey {
  std::uint32_t key_spec;
  std::uint32_t algorithm;    ///< An ALG_ID.
  std::uint32_t permissions;  ///< What `KeyInfoRequest::permissions` is to report.
  std::uint32_t able_dh;      ///< In: whether key agreement is wanted. Out: whether it is granted.
  CarrierCurve curve;
  const char* oid;  ///< The curve's parameter set, dotted. Null for RSA.
};

struct KeyGenRequest {
  NewCarrierKey key;
  CarrierKeyKind kind;
  ByteView random;          ///< To be mixed into the carrier's own randomness. May be empty.
  CarrierPoint public_key;  ///< Out.
};

struct RsaKeyGenRequest {
  NewCarrierKey key;
  std::size_t modulus_length;  ///< In bytes.
  ByteView random;
  CarrierRsaPublicKey public_key;  ///< Out.
};

/// A private key arrives in two steps, so that it never crosses the line whole: first its masked value, then the mask.
/// The key is the value divided by the mask, modulo the order of the group.
struct KeySetRequest {
  NewCarrierKey key;
  CarrierKeyKind kind;
  std::uint32_t step;  ///< 1 or 2.
  ByteView part;
  CarrierPoint public_key;
};

enum class KeyInfoItem : std::uint8_t {
  PublicKey = 0x01,
  Curve = 0x02,
  Algorithm = 0x04,
  Oid = 0x08,
  AbleDh = 0x10,
  Permissions = 0x20,
};

inline constexpr std::size_t kCarrierOidSize = 40;

struct KeyInfoRequest {
  std::uint32_t key_spec;
  Flags<KeyInfoItem> wanted;  ///< Which of the following the module fills.
  CarrierPoint public_key;
  CarrierCurve curve;
  std::uint32_t algorithm;
  std::array<char, kCarrierOidSize> oid;
  std::uint32_t able_dh;
  std::uint32_t permissions;
};

struct RsaPublicKeyRequest {
  std::uint32_t key_spec;
  CarrierRsaPublicKey public_key;  ///< Out.
};

/// What is to be signed, and with which key.
struct SignatureInput {
  std::uint32_t key_spec;
  std::uint32_t algorithm;  ///< The key's ALG_ID.
  void* carrier_hash;       ///< The hash's handle if the carrier computed the value itself, else null.
  ByteView hash;
};

struct SignatureRequest {
  SignatureInput input;
  CarrierNumber r;  ///< Out.
  CarrierNumber s;  ///< Out.
};

/// The first step of a signature to which the provider adds a random share.
struct WeakSignatureStart {
  std::uint32_t transaction;
  SignatureInput input;
  CarrierNumber r;           ///< Out.
  CarrierNumber s;           ///< Out.
  CarrierNumber commitment;  ///< Out.
};

struct WeakSignatureFinish {
  std::uint32_t transaction;
  std::uint32_t key_spec;
  ByteView share;
  CarrierNumber response;  ///< Out.
};

struct RsaExptmodRequest {
  std::uint32_t key_spec;
  std::array<std::uint32_t, 2> modes;
  void* carrier_hash;
  ByteView input;
  ByteBuffer output;  ///< As long as the input.
};

struct AgreementRequest {
  std::uint32_t key_spec;
  std::uint32_t algorithm;  ///< The key's ALG_ID.
  ByteView x;               ///< The peer's public key.
  ByteView y;
  ByteView keying_material;
  /// Out: the key of VKO (RFC 7836) in the order of its hash, or the x of ECDH; or else the shared point, x and then y.
  /// A carrier of the second agreement mode finds a mask here, as long as the key, and answers the key less the mask
  /// in 32-bit little-endian words; to any other the buffer comes zeroed.
  ByteBuffer agreed;
};

struct HashInitRequest {
  std::uint32_t algorithm;
  void* handle;  ///< Out.
};

struct HashDataRequest {
  void* handle;
  ByteView data;
  std::size_t taken;  ///< Out. The provider offers the rest again.
};

/// Unlike the numbers above, the value is in the order in which the hash function gives it.
struct HashValueRequest {
  void* handle;
  CarrierNumber value;  ///< The length comes in as that of the algorithm.
};

}  // namespace krsdk::csp
