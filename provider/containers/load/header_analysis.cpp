#include "provider/containers/load/header_analysis.h"

#include "provider/carriers/container/current_params.h"
#include "provider/containers/format/der.h"
#include "provider/containers/format/identifiers.h"
#include "provider/containers/load/key_slots.h"
#include "provider/containers/write/header_signature.h"
#include "provider/containers/write/key_encryption.h"
#include "provider/keys/hash/hash.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

constexpr std::uint32_t kMaxPartCount = 0xFFFF;

Expected<GostKeyPartInfo> unpack_auth_params_nk(ByteView der) {
  auto info = der_decode<GostKeyPartInfo>(der);
  if (!info || !is_possible_split(*info) || info->containers.size() < info->part_count) {
    return NTE_BAD_KEY_STATE;
  }
  return *std::move(info);
}

Status read_encryption_carrier(const std::optional<std::string>& name, const current_params& carrier, FKCKCRead& info) {
  info.encryption_carrier_name = name;
  return name.has_value() == carrier.reader_has(ReaderFeature::NeedsEncryptionCarrier) ? Status{} : NTE_BAD_KEY_STATE;
}

Status check_key_pairing(const KeySlots& keys) {
  const bool fits = !keys.secondary || (keys.secondary->key_spec != keys.primary.key_spec &&
                                        check_keys_non_hybrid(keys.primary.algorithm, keys.secondary->algorithm));
  return fits ? Status{} : NTE_BAD_KEYSET;
}

// Signed headers.

Status read_soft_password(ByteView der, FKCKCRead& info) {
  auto password = der_decode<CspSoftPassword>(der);
  if (!password) {
    return NTE_BAD_KEY_STATE;
  }
  const std::string& oid = password->algorithm.algorithm;
  if (oid == id_RaredeRur_container_auth_password_pbkdf2_russian) {
    info.protection = make_russian_pbkdf2_protection_params();
  } else if (oid == id_RaredeRur_container_auth_password_pbkdf2_foreign) {
    info.protection = make_foreign_pbkdf2_protection_params();
  } else if (oid != info.protection.oid() &&
             !(info.protection.scheme == ProtectionScheme::Aes && oid == id_Gost28147_89_MAC)) {
    return NTE_BAD_KEYSET;
  }
  if (!info.password_protected) {
    return {};
  }
  info.password_check = std::move(password->password_check);
  info.salt = std::move(password->salt);
  const bool fits =
      info.password_check.size() == info.protection.check_length() && info.salt.size() <= kPasswordSaltSize;
  return fits ? Status{} : NTE_BAD_KEYSET;
}

Status get_soft_auth_params(const CspSoftAuthInfo& auth, FKCKCRead& info) {
  const std::string& oid = auth.algorithm.algorithm;
  if (oid == id_RaredeRur_container_auth_password) {
    return read_soft_password(auth.parameters, info);
  }
  if (oid == id_RaredeRur_container_auth_shared) {
    auto parts = unpack_auth_params_nk(auth.parameters);
    if (parts.failed()) {
      return NTE_BAD_KEYSET;
    }
    info.kind = ContainerKind::Split;
    info.part_info = *std::move(parts);
    return {};
  }
  if (oid == id_RaredeRur_container_auth_encryption_cont) {
    const std::string_view name = asText(auth.parameters);
    if (!name.ends_with('\0')) {
      return NTE_BAD_KEYSET;
    }
    info.kind = ContainerKind::EncryptionContainer;
    info.auth_container_name = name.substr(0, name.find('\0'));
    return {};
  }
  return info.password_protected ? NTE_BAD_KEYSET : Status{};
}

Status analyse_header_version_4(const CspKeyHeader& header, ByteView signed_part, const current_params& carrier,
                                FKCKCRead& info) {
  const TBSCspKeyHeader& content = header.tbs_header;
  if (!asn_get_container_name(content.container_name)) {
    return NTE_NO_MEMORY;
  }
  if (content.format_algorithm && content.format_algorithm->algorithm != id_RaredeRur_private_keys_v4) {
    return NTE_KEYSET_ENTRY_BAD;
  }
  info.name = content.container_name;
  info.header_version = content.format_algorithm ? kSignedHeaderVersion : kUnnamedHeaderVersion;
  info.level = content.security_level;
  info.extensions = content.extensions.value_or(Extensions{});
  RETURN_IF_FAILED(read_encryption_carrier(content.secondary_encryption_container_name, carrier, info));
  read_header_attributes(content.attributes, info);
  RETURN_IF_FAILED(read_key_infos(content.primary_key_info, content.secondary_key_info, info));

  if (carrier.is_functional()) {
    info.mirrored = false;
    info.password_protected = false;
  } else {
    info.kind = ContainerKind::Password;
    if (carrier.is_software() && content.auth_info) {
      RETURN_IF_FAILED(get_soft_auth_params(*content.auth_info, info));
    }
  }
  return check_header_integrity(info, signed_part, header.signature_algorithm, header.signature);
}

// Classic headers.

Status read_classic_kind(const GostKeyContainerContent& content, FKCKCRead& info) {
  const std::string oid = content.format_algorithm ? content.format_algorithm->algorithm : "";
  info.kind = ContainerKind::Password;
  if (oid == id_RaredeRur_private_keys_v2_partof) {
    info.kind = ContainerKind::Split;
    ASSIGN_OR_RETURN(info.part_info, unpack_auth_params_nk(content.format_algorithm->parameters));
  } else if (oid != id_RaredeRur_private_keys_v2_full) {
    return NTE_BAD_KEY_STATE;
  }
  if (content.encryption_container_name) {
    info.kind = ContainerKind::EncryptionContainer;
    info.auth_container_name = *content.encryption_container_name;
  }
  return {};
}

bool is_well_formed(const GostKeyContainerContent& content) {
  const auto is_fingerprint = [](const std::optional<Bytes>& value) {
    return value && value->size() >= kFingerprintSize;
  };
  const bool describes_second_key =
      content.secondary_fingerprint || content.secondary_certificate || content.secondary_certificate_link;
  return is_fingerprint(content.primary_fingerprint) && !content.encrypted_key &&
         !(content.primary_certificate && content.primary_certificate_link) &&
         !(content.secondary_certificate && content.secondary_certificate_link) &&
         (!describes_second_key || (is_fingerprint(content.secondary_fingerprint) && content.secondary_key_parameters));
}

Status read_classic_password(const GostKeyContainerContent& content, FKCKCRead& info) {
  info.salt = *content.primary_fingerprint;
  info.password_check = content.password_check.value_or(Bytes{});
  const bool fits = info.salt.size() <= kPasswordSaltSize &&
                    (!info.password_protected || info.password_check.size() == kShortMacSize);
  return fits ? Status{} : NTE_BAD_KEYSET;
}

Status read_classic_keys(const GostKeyContainerContent& content, FKCKCRead& info) {
  CARRIER_KEY& primary = info.keys.primary;
  RETURN_IF_FAILED(get_private_key_parameters(content.primary_key_parameters, info, primary));
  primary.fingerprint = *content.primary_fingerprint;
  primary.certificate = content.primary_certificate.value_or(Bytes{});
  if (content.secondary_key_parameters) {
    CARRIER_KEY& secondary = info.keys.secondary.emplace();
    RETURN_IF_FAILED(get_private_key_parameters(*content.secondary_key_parameters, info, secondary));
    secondary.fingerprint = content.secondary_fingerprint.value_or(Bytes{});
    secondary.certificate = content.secondary_certificate.value_or(Bytes{});
  }
  info.protection = legacy_protection_of(info);
  return check_key_pairing(info.keys);
}

Status analyse_header_version_1_2(const GostKeyContainer& header, ByteView signed_part, const current_params& carrier,
                                  FKCKCRead& info) {
  const GostKeyContainerContent& content = header.content;
  info.header_version = kClassicHeaderVersion;
  info.level = content.security_level;
  info.extensions = content.extensions.value_or(Extensions{});
  RETURN_IF_FAILED(read_classic_kind(content, info));
  RETURN_IF_FAILED(read_encryption_carrier(content.secondary_encryption_container_name, carrier, info));
  if (!is_well_formed(content)) {
    return NTE_BAD_KEYSET;
  }
  read_header_attributes(content.attributes, info);
  info.forced_gost = false;
  if (info.kind == ContainerKind::Password) {
    RETURN_IF_FAILED(read_classic_password(content, info));
  }
  RETURN_IF_FAILED(read_classic_keys(content, info));

  ASSIGN_OR_RETURN(const Bytes mac,
                   get_content_imito_1_2(info.keys.primary.algorithm, info.cipher_params, signed_part));
  return constantTimeEqual(mac, header.content_mac) ? Status{} : CRYPT_E_HASH_VALUE;
}

}  // namespace

Expected<FKCKCRead> analyse_header(const ParsedHeader& parsed, const current_params& carrier) {
  FKCKCRead info;
  info.header_image = parsed.image;
  if (const auto* classic = std::get_if<GostKeyContainer>(&parsed.header)) {
    RETURN_IF_FAILED(analyse_header_version_1_2(*classic, parsed.signed_part, carrier, info));
  } else {
    RETURN_IF_FAILED(
        analyse_header_version_4(std::get<CspKeyHeader>(parsed.header), parsed.signed_part, carrier, info));
  }
  return info;
}

bool is_possible_split(const GostKeyPartInfo& split) {
  return split.threshold >= 1 && split.threshold <= split.part_count && split.part_count <= kMaxPartCount;
}

void read_header_attributes(NamedBits attributes, ContainerContent& content) {
  const Flags<HeaderAttribute> bits = header_attributes(attributes);
  content.password_protected = bits.has(HeaderAttribute::PasswordProtected);
  content.mirrored = bits.has(HeaderAttribute::MirrorPair);
  content.keys.has_keys = !bits.has(HeaderAttribute::NoPrivateKeys);
  content.forced_gost = bits.has(HeaderAttribute::GostMasks);
}

Status read_key_infos(const std::optional<CspKeyInfo>& primary, const std::optional<CspKeyInfo>& secondary,
                      ContainerContent& content) {
  if (!primary) {
    return NTE_BAD_KEYSET;
  }
  RETURN_IF_FAILED(get_csp_private_key_parameters(*primary, content, content.keys.primary));
  if (secondary) {
    RETURN_IF_FAILED(get_csp_private_key_parameters(*secondary, content, content.keys.secondary.emplace()));
  }
  content.protection = legacy_protection_of(content);
  return check_key_pairing(content.keys);
}

Status check_header_integrity(const ContainerContent& content, ByteView signed_part,
                              const std::optional<AlgorithmIdentifier>& algorithm,
                              const std::optional<BitString>& signature) {
  const CARRIER_KEY& key = content.keys.primary;
  const bool is_signed = content.keys.has_keys && !is_symmetric_key(key.algorithm);
  const bool sha256 = is_foreign_symmetric_key(key.algorithm) && !content.forced_gost;
  const std::string_view digest_oid = sha256 ? id_sha256 : id_tc26_gost3411_2012_256;
  if (!algorithm || algorithm->algorithm != (is_signed ? AlgID_2_SIGN_ASN1OBJID(key.algorithm) : digest_oid)) {
    return traced(NTE_BAD_KEYSET, "bad signature algorithm");
  }
  const ByteView value = signature ? signature->bytes : ByteView{};
  if (is_signed) {
    const Status verified = check_header_signature(key, signed_part, value);
    return traced(verified, "err: {:x}", verified.code());
  }
  ASSIGN_OR_RETURN(const SecretBytes digest,
                   ComputeFullHash(sha256 ? CALG_SHA_256 : CALG_GR3411_2012_256, signed_part));
  return constantTimeEqual(digest.view(), value) ? Status{} : NTE_BAD_KEY;
}

}  // namespace krsdk::csp
