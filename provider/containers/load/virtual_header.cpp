#include "provider/containers/load/virtual_header.h"

#include "provider/carriers/container/current_params.h"
#include "provider/containers/load/header.h"
#include "provider/containers/load/header_analysis.h"

namespace krsdk::csp {
namespace {

Expected<VirtualKeyHeader> read_split(const CspSoftAuthInfo& auth) {
  std::optional<GostVirtualKeyPartInfo> part = der_decode<GostVirtualKeyPartInfo>(auth.parameters);
  if (auth.algorithm.algorithm != id_RaredeRur_container_auth_shared_v2 || !part ||
      part->virtual_key_id.size() != kPartIdentifierSize) {
    return NTE_BAD_KEYSET;
  }
  if (!asn_get_container_name(part->container_name)) {
    return NTE_NO_MEMORY;
  }
  const std::vector<std::string>& names = part->part_info.containers;
  if (!is_possible_split(part->part_info) || (!names.empty() && names.size() < part->part_info.part_count)) {
    return NTE_BAD_KEYSET;
  }
  const bool names_its_parts = !names.empty() && std::ranges::none_of(names, &std::string::empty);

  VirtualKeyHeader header;
  header.part_number = part->part_number;
  header.info.name = std::move(part->container_name);
  header.info.kind = names_its_parts ? ContainerKind::Split : ContainerKind::VirtualSplit;
  header.info.part_info = std::move(part->part_info);
  header.info.part_identifier = std::move(part->virtual_key_id);
  return header;
}

}  // namespace

Expected<VirtualKeyHeader> make_and_check_nk2_virtual_key(ByteView image) {
  ASSIGN_OR_RETURN(const auto parsed, parse_virtual_key_header(image));
  const TBSCspVirtualKeyHeader& content = parsed.header.tbs_header;
  ASSIGN_OR_RETURN(VirtualKeyHeader header, read_split(content.auth_info));

  FKCKCRead& info = header.info;
  info.header_version = kSignedHeaderVersion;
  info.level = content.security_level;
  info.extensions = content.extensions.value_or(Extensions{});
  read_header_attributes(content.attributes, info);
  info.forced_gost = false;
  // Unlike any other header, this one describes no placeholder where there is no key.
  if (info.keys.has_keys || content.primary_key_info) {
    RETURN_IF_FAILED(read_key_infos(content.primary_key_info, content.secondary_key_info, info));
  }
  RETURN_IF_FAILED(
      check_header_integrity(info, parsed.signed_part, parsed.header.signature_algorithm, parsed.header.signature));
  return header;
}

Status nk2_make_header(const CRYPT_CONTAINER& container, current_params& carrier, ByteView image) {
  ASSIGN_OR_RETURN(VirtualKeyHeader header, make_and_check_nk2_virtual_key(image));
  RETURN_IF_FAILED(check_consent_is_possible(container, header.info.keys));
  if (header.info.name != carrier.names().container) {
    return NTE_BAD_KEYSET;
  }
  adopt_header_info(carrier, std::move(header.info));
  return {};
}

}  // namespace krsdk::csp
