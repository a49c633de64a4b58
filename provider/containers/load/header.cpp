#include "provider/containers/load/header.h"

#include "provider/carriers/container/carrier_layer.h"
#include "provider/carriers/container/current_params.h"
#include "provider/carriers/container/naming.h"
#include "provider/carriers/pins/password_cache.h"
#include "provider/carriers/reader/files.h"
#include "provider/carriers/reader/folders.h"
#include "provider/carriers/split/virtual_containers.h"
#include "provider/containers/format/replaced_file.h"
#include "provider/containers/load/carrier_slots.h"
#include "provider/containers/load/header_analysis.h"
#include "provider/core/container.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

bool is_offered(ALG_ID algorithm, std::uint32_t provider_type) {
  switch (provider_type) {
    case PROV_GOST_2012_256:
      return is_gost_2012_256_key(algorithm) || is_gost_symmetric_key(algorithm);
    case PROV_GOST_2012_512:
      return is_gost_2012_512_key(algorithm) || is_gost_symmetric_key(algorithm);
    case PROV_RSA_FULL:
    case PROV_RSA_AES:
      return is_rsa_key(algorithm) || is_foreign_symmetric_key(algorithm);
    case PROV_ECDSA_FULL:
      return is_ecdsa_key(algorithm) || is_foreign_symmetric_key(algorithm);
    case PROV_EDDSA:
      return algorithm == CALG_ED25519;
    default:
      return is_gost_2001_key(algorithm) || is_gost_symmetric_key(algorithm);
  }
}

Expected<FKCKCRead> read_header_file(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  const auto parsed = traced(read_header_universal(call, container, carrier), "read_header");
  if (parsed.failed()) {
    return parsed.status() == ERROR_FILE_NOT_FOUND ? NTE_BAD_KEYSET : parsed.status();
  }
  return analyse_header(*parsed, carrier);
}

Status load_header(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  ASSIGN_OR_RETURN(FKCKCRead header, read_header_info(call, container, carrier, AlgorithmFilter::Any));
  if (carrier.is_functional() && !header.name.empty() && header.name != carrier.names().container) {
    return NTE_KEYSET_ENTRY_BAD;
  }
  if (header.header_image != carrier.stored.header_image && folder_has_changed_hands(call, container, carrier)) {
    return NTE_BAD_KEYSET;
  }
  RETURN_IF_FAILED(check_consent_is_possible(container, header.keys));
  adopt_header_info(carrier, std::move(header));
  return {};
}

bool header_is_unchanged(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  const auto image = read_replaced_file(call, container, carrier, ContainerFile::Header);
  return image.ok() && std::ranges::equal(image->view(), carrier.stored.header_image);
}

/// A password cached under less care than the carrier now asks for is not kept.
void raise_pin_cache_level(current_params& carrier) {
  constexpr std::uint32_t kLevelBits = 0x3;
  if (carrier.is_software() &&
      (carrier.pin_cache_level & kLevelBits) < (carrier.required_pin_cache_level & kLevelBits)) {
    DeleteMyPassword(carrier, AuthKind::Container);
    carrier.pin_cache_level = carrier.required_pin_cache_level;
  }
}

}  // namespace

Expected<FKCKCRead> read_header_info(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                     AlgorithmFilter filter) {
  const auto read = carrier.fkc_flags.has(FkcFlag::KeepsKeyInfo) ? read_key_info_from_carrier : read_header_file;
  ASSIGN_OR_RETURN(FKCKCRead header, read(call, container, carrier));
  for (const CARRIER_KEY* key : header.keys.present()) {
    if (filter == AlgorithmFilter::ProviderType && !is_offered(key->algorithm, container.provider_type)) {
      return NTE_PROV_TYPE_NO_MATCH;
    }
  }
  return header;
}

Status synchronize_container_info_ex(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                     bool folder_is_open) {
  if (carrier.is_reader_only()) {
    return SCARD_E_NO_KEY_CONTAINER;
  }
  if (carrier.is_new()) {
    return NTE_NO_KEY;
  }
  if (carrier.state.has(CarrierState::Deleted)) {
    return NTE_BAD_KEYSET;
  }
  if (carrier.reader_has(ReaderFeature::VirtualSplitKey)) {
    return vnk_load(call, container, carrier);
  }
  if (carrier.state.has(CarrierState::HeaderCurrent)) {
    return {};
  }
  if (!folder_is_open && carrier.kind.has(CarrierKind::Folders)) {
    RETURN_IF_FAILED(car_reopen_my_folder(call, container, carrier));
  }
  const Status loaded = load_header(call, container, carrier);
  return traced(loaded, "err: {:x}", loaded.code());
}

Status refresh_container_info(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  if (carrier.state.has(CarrierState::HeaderCurrent) && !carrier.stored.header_image.empty() &&
      !header_is_unchanged(call, container, carrier)) {
    carrier.state.clear(CarrierState::HeaderCurrent);
  }
  return synchronize_container_info(call, container, carrier);
}

Status check_consent_is_possible(const CRYPT_CONTAINER& container, const KeySlots& keys) {
  return container.is_silent() && keys.need_consent() ? NTE_SILENT_CONTEXT : Status{};
}

void adopt_header_info(current_params& carrier, FKCKCRead header) {
  const ContainerDescription& previous = carrier.stored;
  const bool password_changed = !previous.password_check.empty() && previous.password_check != header.password_check;
  if (carrier.is_software() && password_changed) {
    DeleteMyPassword(carrier, AuthKind::Container);
  }
  if (header.kind != ContainerKind::EncryptionContainer) {
    carrier.auth_container.reset();
  }
  // Parts and shares are of no use to any other split than their own.
  if (!is_split(header.kind) || header.part_info != previous.part_info ||
      header.part_identifier != previous.part_identifier) {
    carrier.parts.reset();
  }
  if (previous.encryption_carrier_name && previous.encryption_carrier_name != header.encryption_carrier_name) {
    carrier.encryption_carrier.reset();
  }
  carrier.attempts_left = std::min(carrier.attempts_left, carrier.layer.settings.password_retries);
  carrier.stored = std::move(static_cast<ContainerDescription&>(header));
  raise_pin_cache_level(carrier);
  carrier.state.set(CarrierState::HeaderCurrent);
}

}  // namespace krsdk::csp
