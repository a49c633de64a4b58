#include "provider/containers/format/header_schema.h"

#include "provider/containers/format/schema/fields.h"

namespace krsdk::csp {
namespace ber {
namespace {

constexpr SizeRange kAttributesSize{0, 1};
constexpr SizeRange kMacSize{1, kShortMacSize};
constexpr SizeRange kDefaultNameLength{1, 64};

bool is_private_key(const Bytes& key) { return key.size() == 32 || key.size() == 64; }

template <typename Alternative>
Alternative& select(CspPublicKeyInfo& choice) {
  return std::holds_alternative<Alternative>(choice) ? std::get<Alternative>(choice) : choice.emplace<Alternative>();
}

}  // namespace

static void describe(Fields& fields, CspPrivateKeyParameters& key) {
  fields.add(key.attributes, {.size = kAttributesSize});
  fields.add(key.algorithm, {.implicit = 0});
}

static void describe(Fields& fields, GostKeyPartInfo& split) {
  fields.add(split.part_count);
  fields.add(split.threshold);
  fields.add(split.containers);
}

static void describe(Fields& fields, Gost_Private_EncryptedKey& key) {
  fields.add(key.encrypted_key);
  fields.add(key.extra_key, {.implicit = 0});
  fields.add(key.mac_key, {.size = {kShortMacSize, kShortMacSize}});
  fields.require(is_private_key(key.encrypted_key) && (!key.extra_key || is_private_key(*key.extra_key)));
}

static void describe(Fields& fields, CertificateLink& link) {
  fields.add(link.location);
  fields.add(link.mac, {.size = kMacSize});
}

static void describe(Fields& fields, GostKeyContainerContent& content) {
  fields.add(content.format_algorithm, {.implicit = 0});
  fields.add(content.container_name);
  fields.add(content.attributes, {.size = kAttributesSize});
  fields.add(content.primary_key_parameters);
  fields.add(content.password_check, {.implicit = 2, .size = kMacSize});
  fields.add(content.encrypted_key, {.implicit = 3});
  fields.add(content.secondary_key_parameters, {.implicit = 4});
  fields.add(content.primary_certificate, {.implicit = 5});
  fields.add(content.secondary_certificate, {.implicit = 6});
  fields.add(content.encryption_container_name, {.implicit = 7});
  fields.add(content.primary_certificate_link, {.implicit = 8});
  fields.add(content.secondary_certificate_link, {.implicit = 9});
  fields.add(content.primary_fingerprint, {.implicit = 10});
  fields.add(content.secondary_fingerprint, {.implicit = 11});
  fields.add(content.spare_algorithm);
  fields.add_default(content.security_level, kDefaultSecurityLevel);
  fields.add(content.extensions, {.implicit = 12});
  fields.add(content.secondary_encryption_container_name, {.implicit = 13});
}

static void describe(Fields& fields, GostKeyContainer& header) {
  fields.add(header.content);
  fields.add(header.content_mac, {.size = kMacSize});
}

static void describe(Fields& fields, CspSoftPassword& password) {
  fields.add(password.algorithm);
  fields.add(password.salt);
  fields.add(password.password_check);
}

static void describe(Fields& fields, CspSoftAuthInfo& info) {
  fields.add(info.algorithm);
  fields.add(info.parameters);
}

static void describe(Fields& fields, CspKeyInfo& key) {
  fields.add(key.private_key_parameters);
  if (fields.chooses(context(1), std::holds_alternative<Bytes>(key.public_key_info))) {
    fields.add_nested(context(1), [&](Fields& inner) { inner.add(select<Bytes>(key.public_key_info)); });
  } else {
    fields.add_nested(context(0), [&](Fields& inner) { inner.add(select<BitString>(key.public_key_info)); });
  }
}

static void describe(Fields& fields, TBSCspKeyHeader& header) {
  fields.add(header.format_algorithm, {.implicit = 0});
  fields.add(header.container_name, {.type = Tag::Utf8String});
  fields.add(header.attributes, {.size = kAttributesSize});
  fields.add_default(header.security_level, kDefaultSecurityLevel);
  fields.add(header.auth_info, {.implicit = 1});
  fields.add(header.primary_key_info, {.implicit = 2});
  fields.add(header.secondary_key_info, {.implicit = 3});
  fields.add(header.extensions, {.implicit = 4});
  fields.add(header.secondary_encryption_container_name, {.type = Tag::Utf8String, .implicit = 5});
}

static void describe(Fields& fields, GostVirtualKeyPartInfo& part) {
  fields.add(part.container_name, {.implicit = 0});
  fields.add(part.part_info, {.implicit = 1});
  fields.add(part.virtual_key_id, {.implicit = 2});
  fields.add(part.part_number, {.implicit = 3});
  fields.skip_unknown();
}

static void describe(Fields& fields, TBSCspVirtualKeyHeader& header) {
  fields.add(header.attributes, {.implicit = 0, .size = kAttributesSize});
  fields.add_default(header.security_level, kDefaultSecurityLevel, {.implicit = 1});
  fields.add(header.auth_info, {.implicit = 2});
  fields.add(header.primary_key_info, {.implicit = 3});
  fields.add(header.secondary_key_info, {.implicit = 4});
  fields.add(header.extensions, {.implicit = 5});
  fields.skip_unknown();
}

template <typename ToBeSigned>
static void describe(Fields& fields, SignedHeader<ToBeSigned>& header) {
  fields.add(header.tbs_header);
  fields.add(header.signature_algorithm, {.implicit = 0});
  fields.add(header.signature, {.implicit = 1});
}

static void describe(Fields& fields, GostKeyContainerName& name) {
  fields.add(name.container_name);
  fields.add(name.utf8_name, {.type = Tag::Utf8String, .implicit = 0});
  fields.skip_unknown();
}

static void describe(Fields& fields, GostPrivateDefaultContainer& container) {
  fields.add(container.name, {.type = Tag::Utf8String, .size = kDefaultNameLength});
}

}  // namespace ber

KRSDK_DER_CODECS(CspPrivateKeyParameters);
KRSDK_DER_CODECS(GostKeyPartInfo);
KRSDK_DER_CODECS(GostKeyContainerContent);
KRSDK_DER_CODECS(GostKeyContainer);
KRSDK_DER_CODECS(CspSoftPassword);
KRSDK_DER_CODECS(CspKeyInfo);
KRSDK_DER_CODECS(TBSCspKeyHeader);
KRSDK_DER_CODECS(CspKeyHeader);
KRSDK_DER_CODECS(GostVirtualKeyPartInfo);
KRSDK_DER_CODECS(TBSCspVirtualKeyHeader);
KRSDK_DER_CODECS(CspVirtualKeyHeader);
KRSDK_DER_CODECS(GostKeyContainerName);
KRSDK_DER_CODECS(GostPrivateDefaultContainer);

}  // namespace krsdk::csp
