#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <krsdk/flags.h>

#include "provider/containers/format/der.h"
#include "provider/containers/format/identifiers.h"
#include "provider/support/asn1_values.h"

// The structures of header.key, name.key and def.key. Their tags and constraints are in schema/header_schema.cpp.

namespace krsdk::csp {

inline constexpr std::uint32_t kDefaultSecurityLevel = 1;

/// The bits of a header's `attributes`.
enum class HeaderAttribute : std::uint32_t {
  PasswordProtected = 1 << 0,  ///< By a software password that is not empty.
  MirrorPair = 1 << 1,         ///< primary2.key and masks2.key are kept.
  NoPrivateKeys = 1 << 2,
  GostMasks = 1 << 5,  ///< Foreign keys are stored in the classic form. Kept if found, never set anew.
};

inline Flags<HeaderAttribute> header_attributes(NamedBits attributes) {
  return Flags<HeaderAttribute>{attributes.word};
}

/// Among the attributes of a master key: no other key may replace it.
inline constexpr std::uint32_t kPermanentMasterKeyBit = 1 << 7;

struct CspPrivateKeyParameters {
  std::optional<NamedBits> attributes;  ///< See `get_private_key_attribute`.
  std::optional<AlgorithmIdentifier> algorithm;
};

/// A key that is split into parts, of which `threshold` rebuild it.
struct GostKeyPartInfo {
  std::uint32_t part_count = 0;
  std::uint32_t threshold = 0;
  std::vector<std::string> containers;

  bool operator==(const GostKeyPartInfo&) const = default;
};

// Generations 1 and 2.

struct Gost_Private_EncryptedKey {
  Bytes encrypted_key;
  std::optional<Bytes> extra_key;
  Bytes mac_key;
};

struct CertificateLink {
  std::string location;
  Bytes mac;
};

struct GostKeyContainerContent {
  std::optional<AlgorithmIdentifier> format_algorithm;  ///< Absent in generation 1.
  std::optional<std::string> container_name;            ///< Never written.
  NamedBits attributes;
  CspPrivateKeyParameters primary_key_parameters;
  std::optional<Bytes> password_check;
  std::optional<Gost_Private_EncryptedKey> encrypted_key;  ///< Never written.
  std::optional<CspPrivateKeyParameters> secondary_key_parameters;
  std::optional<Bytes> primary_certificate;
  std::optional<Bytes> secondary_certificate;
  std::optional<std::string> encryption_container_name;       ///< Its key stands in for the PIN.
  std::optional<CertificateLink> primary_certificate_link;    ///< Never written.
  std::optional<CertificateLink> secondary_certificate_link;  ///< Never written.
  std::optional<Bytes> primary_fingerprint;                   ///< Also the salt of the password check.
  std::optional<Bytes> secondary_fingerprint;
  std::optional<AlgorithmIdentifier> spare_algorithm;  ///< Never written.
  std::uint32_t security_level = kDefaultSecurityLevel;
  std::optional<Extensions> extensions;
  std::optional<std::string> secondary_encryption_container_name;  ///< Its key protects the keys as well.
};

struct GostKeyContainer {
  GostKeyContainerContent content;
  Bytes content_mac;
};

// Generation 4.

struct CspSoftPassword {
  AlgorithmIdentifier algorithm;
  Bytes salt;  ///< Empty without a password, as is the check value.
  Bytes password_check;
};

struct CspSoftAuthInfo {
  AlgorithmIdentifier algorithm;
  /// By the algorithm: a `CspSoftPassword`, a zero-terminated container name, a `GostKeyPartInfo` or a
  /// `GostVirtualKeyPartInfo`.
  Bytes parameters;
};

/// The raw public key (for a symmetric key, its fingerprint), or else the key's certificate.
using CspPublicKeyInfo = std::variant<BitString, Bytes>;

struct CspKeyInfo {
  CspPrivateKeyParameters private_key_parameters;
  CspPublicKeyInfo public_key_info;
};

struct TBSCspKeyHeader {
  std::optional<AlgorithmIdentifier> format_algorithm;
  std::string container_name;  ///< Empty, except on a functional carrier.
  NamedBits attributes;
  std::uint32_t security_level = kDefaultSecurityLevel;
  std::optional<CspSoftAuthInfo> auth_info;
  std::optional<CspKeyInfo> primary_key_info;
  std::optional<CspKeyInfo> secondary_key_info;
  std::optional<Extensions> extensions;
  std::optional<std::string> secondary_encryption_container_name;
};

template <typename ToBeSigned>
struct SignedHeader {
  ToBeSigned tbs_header;
  std::optional<AlgorithmIdentifier> signature_algorithm;
  std::optional<BitString> signature;
};

using CspKeyHeader = SignedHeader<TBSCspKeyHeader>;

// The header of a split key, which each of its parts carries as an extension.

struct GostVirtualKeyPartInfo {
  std::string container_name;
  GostKeyPartInfo part_info;
  Bytes virtual_key_id;
  std::uint32_t part_number = 0;
};

struct TBSCspVirtualKeyHeader {
  NamedBits attributes;
  std::uint32_t security_level = kDefaultSecurityLevel;
  CspSoftAuthInfo auth_info;
  std::optional<CspKeyInfo> primary_key_info;
  std::optional<CspKeyInfo> secondary_key_info;
  std::optional<Extensions> extensions;
};

using CspVirtualKeyHeader = SignedHeader<TBSCspVirtualKeyHeader>;

// name.key and def.key.

struct GostKeyContainerName {
  std::string container_name;                 ///< Any bytes, although it is tagged as an IA5String.
  std::optional<std::string> utf8_name = {};  ///< Never written.
};

struct GostPrivateDefaultContainer {
  std::string name;  ///< 1 to 64 characters.
};

}  // namespace krsdk::csp
