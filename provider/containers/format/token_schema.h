#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <krsdk/flags.h>

#include "provider/containers/format/der.h"
#include "provider/containers/key_families.h"
#include "provider/support/asn1_values.h"

// primary.key in the foreign form: a PKCS #15 token inside CMS (RFC 5652). Only the alternatives that a container
// uses are here; any other fails to decode.

namespace krsdk::csp {

/// An element that is carried along without being looked into.
struct AnyElement {
  Bytes der;
};

struct PBKDF2Params {
  Bytes salt;
  std::uint32_t iteration_count = 0;
  std::optional<std::uint32_t> key_length;
  std::optional<AlgorithmIdentifier> prf;
};

/// A key that is wrapped under the key of one of the token's `KeyManagementInfo` entries.
struct KEKRecipientInfo {
  static constexpr std::uint32_t kVersion = 4;

  struct Identifier {
    Bytes key_identifier;
  };

  std::uint32_t version = kVersion;
  Identifier kekid;
  AlgorithmIdentifier key_encryption_algorithm;
  Bytes encrypted_key;
};

struct EncryptedContentInfo {
  std::string content_type;
  AlgorithmIdentifier content_encryption_algorithm;
  std::optional<Bytes> encrypted_content;
};

struct Attribute {
  std::string type;
  std::vector<AnyElement> values;
};

/// On its own it encodes as a SET, which is what the MAC covers.
using Attributes = std::vector<Attribute>;

struct EnvelopedData {
  static constexpr std::uint32_t kVersion = 2;

  std::uint32_t version = kVersion;
  std::optional<AnyElement> originator_info;
  std::vector<KEKRecipientInfo> recipient_infos;
  EncryptedContentInfo encrypted_content_info;
  std::optional<Attributes> unprotected_attributes;
};

enum class KeyUsage : std::uint32_t {
  Encrypt = 1 << 0,
  Decrypt = 1 << 1,
  Sign = 1 << 2,
  SignRecover = 1 << 3,
  Wrap = 1 << 4,
  Unwrap = 1 << 5,
  Verify = 1 << 6,
  VerifyRecover = 1 << 7,
};

enum class KeyAccess : std::uint32_t { Sensitive = 1 << 0 };

struct CommonKeyAttributes {
  Bytes id;
  NamedBits usage;  ///< Of `KeyUsage`.
  bool native = true;
  std::optional<NamedBits> access_flags;  ///< Of `KeyAccess`.
};

struct PKCS15KeyObject {
  enum class Type { RsaPrivateKey, EcPrivateKey, SecretKey };

  Type type = Type::SecretKey;
  CommonKeyAttributes attributes;
  EnvelopedData value;
};

constexpr PKCS15KeyObject::Type key_object_type(ALG_ID algorithm) {
  if (is_symmetric_key(algorithm)) {
    return PKCS15KeyObject::Type::SecretKey;
  }
  return is_rsa_key(algorithm) ? PKCS15KeyObject::Type::RsaPrivateKey : PKCS15KeyObject::Type::EcPrivateKey;
}

/// The usage that a key object of that type is written with.
constexpr Flags<KeyUsage> usage_of(PKCS15KeyObject::Type type) {
  switch (type) {
    case PKCS15KeyObject::Type::RsaPrivateKey:
      return {KeyUsage::Decrypt, KeyUsage::Sign, KeyUsage::SignRecover, KeyUsage::Unwrap};
    case PKCS15KeyObject::Type::EcPrivateKey:
      return KeyUsage::Sign;
    case PKCS15KeyObject::Type::SecretKey:
      break;
  }
  return {KeyUsage::Encrypt, KeyUsage::Decrypt, KeyUsage::Wrap, KeyUsage::Unwrap};
}

/// A key-encryption key that is derived from the password.
struct KeyManagementInfo {
  Bytes key_id;
  AlgorithmIdentifier password_algorithm;
};

struct PKCS15Token {
  std::uint32_t version = 0;
  std::optional<std::vector<KeyManagementInfo>> key_management_info;
  std::vector<PKCS15KeyObject> keys;  ///< Private keys, or secret keys; never both.
};

/// Between a little-endian scalar and the plaintext of an elliptic key object, a `PKCS15ECPrivateKey`. Decoding gives
/// `size` bytes, or nothing if the number needs more.
SecretBytes encode_ec_private_key(ByteView scalar);
std::optional<SecretBytes> decode_ec_private_key(ByteView der, std::size_t size);

struct EncapsulatedContentInfo {
  std::string content_type;
  std::optional<Bytes> content;
};

struct AuthenticatedData {
  std::uint32_t version = 0;
  std::optional<AnyElement> originator_info;
  std::vector<KEKRecipientInfo> recipient_infos;
  AlgorithmIdentifier mac_algorithm;
  std::optional<AlgorithmIdentifier> digest_algorithm;
  EncapsulatedContentInfo encap_content_info;
  std::optional<Attributes> auth_attributes;
  Bytes mac;
  std::optional<Attributes> unauth_attributes;
};

}  // namespace krsdk::csp
