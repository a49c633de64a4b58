#include "provider/containers/format/header_encoding.h"

#include "provider/carriers/container/current_params.h"
#include "provider/carriers/container/naming.h"
#include "provider/containers/format/header_signing.h"
#include "provider/containers/format/key_description.h"
#include "provider/containers/write/key_encryption.h"
#include "provider/containers/write/write_set.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

constexpr std::size_t kMaxContentSize = 32000;
constexpr std::uint8_t kSignedAttributeCount = 5;
constexpr std::uint8_t kVirtualAttributeCount = 6;

AlgorithmIdentifier identifier(std::string_view oid, Bytes parameters = {}) {
  return {std::string{oid}, std::move(parameters)};
}

Flags<HeaderAttribute> attributes_of(const ContainerContent& content) {
  Flags<HeaderAttribute> attributes;
  attributes.set(HeaderAttribute::PasswordProtected, content.password_protected);
  attributes.set(HeaderAttribute::MirrorPair, content.mirrored);
  attributes.set(HeaderAttribute::NoPrivateKeys, !content.keys.has_keys);
  attributes.set(HeaderAttribute::GostMasks, content.forced_gost);
  return attributes;
}

template <typename List>
std::optional<List> unless_empty(const List& list) {
  return list.empty() ? std::nullopt : std::optional{list};
}

Bytes resized(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

/// Nothing if there is no such container.
Expected<std::optional<std::string>> get_asn1_encryption_carrier_name(const CarrierRef& other) {
  if (!other) {
    return std::nullopt;
  }
  ASSIGN_OR_RETURN(std::string name, auth_get_some_name(*other));
  return name;
}

Expected<std::string> auth_container_name(const CONTAINER_SET_INFO& plan) {
  return plan.auth_container ? auth_get_some_name(*plan.auth_container) : NTE_BAD_KEY_STATE;
}

Expected<Bytes> encode_split(const CONTAINER_SET_INFO& plan) {
  return plan.part_info ? encode_for_container(*plan.part_info) : NTE_BAD_KEY_STATE;
}

Expected<CspSoftAuthInfo> set_authInfo(const CONTAINER_SET_INFO& plan) {
  switch (plan.kind) {
    case ContainerKind::Password: {
      CspSoftPassword password{identifier(plan.protection.oid())};
      if (plan.password_protected) {
        password.salt = plan.salt;
        password.password_check = plan.password_check;
      }
      ASSIGN_OR_RETURN(Bytes parameters, encode_for_container(password));
      return CspSoftAuthInfo{identifier(id_RaredeRur_container_auth_password), std::move(parameters)};
    }
    case ContainerKind::EncryptionContainer: {
      ASSIGN_OR_RETURN(const std::string name, auth_container_name(plan));
      return CspSoftAuthInfo{identifier(id_RaredeRur_container_auth_encryption_cont), toBytes(name + '\0')};
    }
    case ContainerKind::Split: {
      ASSIGN_OR_RETURN(Bytes parameters, encode_split(plan));
      return CspSoftAuthInfo{identifier(id_RaredeRur_container_auth_shared), std::move(parameters)};
    }
    case ContainerKind::VirtualSplit:
      return NTE_BAD_KEY_STATE;
    case ContainerKind::None:
      break;
  }
  return NTE_BAD_KEYSET;
}

Expected<AlgorithmIdentifier> form_header_algid_v2(const CONTAINER_SET_INFO& plan) {
  if (plan.kind != ContainerKind::Split) {
    return identifier(id_RaredeRur_private_keys_v2_full);
  }
  ASSIGN_OR_RETURN(Bytes parameters, encode_split(plan));
  return identifier(id_RaredeRur_private_keys_v2_partof, std::move(parameters));
}

Status form_auth_info_v2(const CONTAINER_SET_INFO& plan, GostKeyContainerContent& content) {
  content.primary_fingerprint = resized(plan.keys.primary.fingerprint, kFingerprintSize);
  if (plan.kind == ContainerKind::EncryptionContainer) {
    ASSIGN_OR_RETURN(content.encryption_container_name, auth_container_name(plan));
  }
  ASSIGN_OR_RETURN(content.secondary_encryption_container_name,
                   get_asn1_encryption_carrier_name(plan.encryption_carrier));
  return {};
}

Status form_second_key_info_v12(const CARRIER_KEY& key, GostKeyContainerContent& content) {
  ASSIGN_OR_RETURN(content.secondary_key_parameters, secondary_key_parameters(key));
  content.secondary_certificate = unless_empty(key.certificate);
  if (!is_rsa_key(key.algorithm)) {
    content.secondary_fingerprint = resized(key.fingerprint, kFingerprintSize);
  }
  return {};
}

Expected<Bytes> form_header_imit_v12(const CONTAINER_SET_INFO& plan, const GostKeyContainerContent& content) {
  ASSIGN_OR_RETURN(const Bytes encoding, encode_for_container(content));
  if (encoding.size() > kMaxContentSize) {
    return NTE_BAD_KEY_STATE;
  }
  return get_content_imito_1_2(plan.keys.primary.algorithm, plan.cipher_params, encoding);
}

template <typename ToBeSigned>
Expected<SignedHeader<ToBeSigned>> signed_by(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                             const ContainerContent& signer, ToBeSigned header) {
  ASSIGN_OR_RETURN(const Bytes encoding, encode_for_container(header));
  ASSIGN_OR_RETURN(HeaderSignature signature, make_and_set_signature(call, container, carrier, signer, encoding));
  return SignedHeader<ToBeSigned>{std::move(header), std::move(signature.algorithm),
                                  BitString{std::move(signature.value)}};
}

}  // namespace

Expected<Bytes> format_header(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  if (carrier.plan->header_version == kSignedHeaderVersion) {
    ASSIGN_OR_RETURN(const CspKeyHeader header, format_header_version_4(call, container, carrier));
    return encode_for_container(header);
  }
  ASSIGN_OR_RETURN(const GostKeyContainer header, format_header_version_1_2(*carrier.plan));
  return encode_for_container(header);
}

Expected<GostKeyContainer> format_header_version_1_2(const CONTAINER_SET_INFO& plan) {
  GostKeyContainerContent content;
  if (plan.header_version == kClassicHeaderVersion) {
    ASSIGN_OR_RETURN(content.format_algorithm, form_header_algid_v2(plan));
    RETURN_IF_FAILED(form_auth_info_v2(plan, content));
  }
  content.attributes = {attributes_of(plan).rawValue()};
  content.security_level = plan.level;
  content.extensions = unless_empty(plan.extensions);
  if (plan.kind == ContainerKind::Password) {
    content.password_check = resized(plan.password_check, kShortMacSize);
  }
  ASSIGN_OR_RETURN(content.primary_key_parameters, primary_key_parameters(plan));
  content.primary_certificate = unless_empty(plan.keys.primary.certificate);
  if (plan.keys.secondary) {
    RETURN_IF_FAILED(form_second_key_info_v12(*plan.keys.secondary, content));
  }
  ASSIGN_OR_RETURN(Bytes mac, form_header_imit_v12(plan, content));
  return GostKeyContainer{std::move(content), std::move(mac)};
}

Expected<CspKeyHeader> format_header_version_4(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                               current_params& carrier) {
  const CONTAINER_SET_INFO& plan = *carrier.plan;
  TBSCspKeyHeader header{.format_algorithm = identifier(id_RaredeRur_private_keys_v4),
                         .security_level = plan.level,
                         .extensions = unless_empty(plan.extensions)};
  Flags<HeaderAttribute> attributes = attributes_of(plan);
  if (carrier.is_functional()) {
    header.container_name = carrier.names().container;
    attributes.clear({HeaderAttribute::PasswordProtected, HeaderAttribute::MirrorPair});
  }
  header.attributes = {attributes.rawValue(), kSignedAttributeCount};

  ASSIGN_OR_RETURN(KeyInfos keys, traced(key_infos(plan), "make_and_set_key_public_info"));
  header.primary_key_info = std::move(keys.primary);
  header.secondary_key_info = std::move(keys.secondary);
  if (carrier.has_software_keys()) {
    ASSIGN_OR_RETURN(header.auth_info, traced(set_authInfo(plan), "set_authInfo"));
  }
  ASSIGN_OR_RETURN(header.secondary_encryption_container_name,
                   get_asn1_encryption_carrier_name(plan.encryption_carrier));

  const ContainerContent& stored = carrier.stored;
  return signed_by(call, container, carrier, carrier.reader_has(ReaderFeature::VirtualSplitKey) ? stored : plan,
                   std::move(header));
}

Expected<CspVirtualKeyHeader> format_nk2_extension(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                   current_params& carrier, std::uint32_t part_number) {
  const ContainerDescription& stored = carrier.stored;
  if (!stored.part_info) {
    return traced(NTE_BAD_KEY_STATE, "no split");
  }
  const GostVirtualKeyPartInfo part{carrier.names().container, *stored.part_info, stored.part_identifier, part_number};
  ASSIGN_OR_RETURN(Bytes parameters, traced(encode_for_container(part), "GostVirtualKeyPartInfo"));
  TBSCspVirtualKeyHeader header{
      .attributes = {(attributes_of(stored) - HeaderAttribute::GostMasks).rawValue(), kVirtualAttributeCount},
      .security_level = stored.level,
      .auth_info = {identifier(id_RaredeRur_container_auth_shared_v2), std::move(parameters)},
      .extensions = unless_empty(stored.extensions)};
  if (stored.keys.has_keys) {
    ASSIGN_OR_RETURN(KeyInfos keys, traced(key_infos(stored), "make_and_set_key_public_info"));
    header.primary_key_info = std::move(keys.primary);
    header.secondary_key_info = std::move(keys.secondary);
  }
  return traced(signed_by(call, container, carrier, stored, std::move(header)), "make_and_set_signature");
}

}  // namespace krsdk::csp
