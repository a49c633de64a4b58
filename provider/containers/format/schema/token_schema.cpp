#include "provider/containers/format/token_schema.h"

#include "provider/containers/format/schema/fields.h"

namespace krsdk::csp {
namespace ber {
namespace {

using KeyType = PKCS15KeyObject::Type;

// The alternatives that a container uses, by the CHOICE that they belong to.
constexpr Rules kKekRecipient{.implicit = 2};  // RecipientInfo
constexpr Tag kPasswordInfo = context(0);      // KeyManagementInfo
constexpr Tag kPrivateKeys = context(0);       // PKCS15Objects
constexpr Tag kSecretKeys = context(3);
constexpr Tag kInlineObjects = context(0);       // PathOrObjects
constexpr Tag kEcKey = context(0);               // PrivateKeyType
constexpr Rules kEnvelopedValue{.implicit = 2};  // ObjectValue

void add_originator_info(Fields& fields, std::optional<AnyElement>& info) {
  if (fields.chooses(context(0), info.has_value())) {
    fields.add_any((info ? *info : info.emplace()).der);
  }
}

}  // namespace

static void describe(Fields& fields, PBKDF2Params& params) {
  fields.add(params.salt);
  fields.add(params.iteration_count);
  fields.add(params.key_length);
  fields.add(params.prf);
}

static void describe(Fields& fields, KEKRecipientInfo::Identifier& identifier) {
  fields.add(identifier.key_identifier);
  fields.skip_unknown();
}

static void describe(Fields& fields, KEKRecipientInfo& recipient) {
  fields.add(recipient.version);
  fields.add(recipient.kekid);
  fields.add(recipient.key_encryption_algorithm);
  fields.add(recipient.encrypted_key);
}

static void describe(Fields& fields, EncryptedContentInfo& info) {
  fields.add(info.content_type, {.type = Tag::ObjectIdentifier});
  fields.add(info.content_encryption_algorithm);
  fields.add(info.encrypted_content, {.implicit = 0});
}

static void describe(Fields& fields, Attribute& attribute) {
  fields.add(attribute.type, {.type = Tag::ObjectIdentifier});
  fields.add_nested(Tag::Set, [&](Fields& values) {
    values.add_each(attribute.values, [&](AnyElement& value) { values.add_any(value.der); });
  });
}

static void describe(Fields& fields, EnvelopedData& data) {
  fields.add(data.version);
  add_originator_info(fields, data.originator_info);
  fields.add(data.recipient_infos, {.type = Tag::Set}, kKekRecipient);
  fields.add(data.encrypted_content_info);
  fields.add(data.unprotected_attributes, {.implicit = 1});
}

static void describe(Fields& fields, CommonKeyAttributes& attributes) {
  fields.add(attributes.id);
  fields.add(attributes.usage);
  fields.add_default(attributes.native, true);
  fields.add(attributes.access_flags);
  fields.skip_unknown();
}

static void describe(Fields& fields, PKCS15KeyObject& key) {
  const auto ignored = [](Fields& inner) { inner.skip_unknown(); };
  fields.add_nested(Tag::Sequence, ignored);  // commonObjectAttributes
  fields.add(key.attributes);
  if (fields.chooses(context(0), false)) {  // subClassAttributes
    fields.add_nested(context(0), ignored);
  }
  fields.add_nested(context(1), [&](Fields& type_attributes) {
    type_attributes.add_nested(Tag::Sequence, [&](Fields& inner) { inner.add(key.value, kEnvelopedValue); });
  });
}

static void describe(Fields& fields, KeyManagementInfo& info) {
  fields.add(info.key_id);
  fields.add_nested(kPasswordInfo, [&](Fields& password) {
    std::optional<std::string> hint;
    password.add(hint, {.type = Tag::Utf8String});
    password.add(info.password_algorithm);
    password.skip_unknown();
  });
}

static void add_key_object(Fields& fields, PKCS15KeyObject& key, bool secret) {
  const bool elliptic = !secret && fields.chooses(kEcKey, key.type == KeyType::EcPrivateKey);
  key.type = secret ? KeyType::SecretKey : elliptic ? KeyType::EcPrivateKey : KeyType::RsaPrivateKey;
  fields.add_nested(elliptic ? kEcKey : Tag::Sequence, [&](Fields& inner) { describe(inner, key); });
}

static void add_key_list(Fields& fields, std::vector<PKCS15KeyObject>& keys) {
  const bool secret = fields.chooses(kSecretKeys, !keys.empty() && keys.front().type == KeyType::SecretKey);
  fields.add_nested(secret ? kSecretKeys : kPrivateKeys, [&](Fields& choice) {
    choice.add_nested(kInlineObjects, [&](Fields& list) {
      list.add_each(keys, [&](PKCS15KeyObject& key) { add_key_object(list, key, secret); });
    });
  });
}

static void describe(Fields& fields, PKCS15Token& token) {
  fields.add(token.version);
  fields.add(token.key_management_info, {.implicit = 0});
  fields.add_nested(Tag::Sequence, [&](Fields& objects) { add_key_list(objects, token.keys); });
}

static void describe(Fields& fields, EncapsulatedContentInfo& info) {
  fields.add(info.content_type, {.type = Tag::ObjectIdentifier});
  if (fields.chooses(context(0), info.content.has_value())) {
    fields.add_nested(context(0), [&](Fields& inner) { inner.add(info.content); });
  }
}

static void describe(Fields& fields, AuthenticatedData& data) {
  fields.add(data.version);
  add_originator_info(fields, data.originator_info);
  fields.add(data.recipient_infos, {.type = Tag::Set}, kKekRecipient);
  fields.add(data.mac_algorithm);
  fields.add(data.digest_algorithm, {.implicit = 1});
  fields.add(data.encap_content_info);
  fields.add(data.auth_attributes, {.implicit = 2});
  fields.add(data.mac);
  fields.add(data.unauth_attributes, {.implicit = 3});
}

}  // namespace ber

SecretBytes encode_ec_private_key(ByteView scalar) {
  SecretBytes element;
  ber::append_element(element, ber::Tag::Integer, ber::encode_unsigned(scalar).view());
  return element;
}

std::optional<SecretBytes> decode_ec_private_key(ByteView der, std::size_t size) {
  SecretBytes scalar;
  const ber::Rules rules{.type = ber::Tag::Integer, .size = {0, size}};
  if (!ber::Fields::read(der, [&](ber::Fields& fields) { fields.add(scalar, rules); })) {
    return std::nullopt;
  }
  scalar.resize(size);
  return scalar;
}

template <>
inline constexpr ber::Rules kOuterRules<Attributes>{.type = ber::Tag::Set};

KRSDK_DER_CODECS(PBKDF2Params);
KRSDK_DER_CODECS(Attributes);
KRSDK_DER_CODECS(PKCS15Token);
KRSDK_DER_CODECS(AuthenticatedData);

}  // namespace krsdk::csp
