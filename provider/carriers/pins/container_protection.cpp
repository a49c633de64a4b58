// A container that is opened by another container's key, in place of a PIN.

#include "provider/carriers/container/container.h"
#include "provider/carriers/container/naming.h"
#include "provider/carriers/pins/authentication.h"
#include "provider/carriers/pins/pin_parameters.h"
#include "provider/containers/load/header.h"
#include "provider/containers/load/key_access.h"
#include "provider/containers/load/keys.h"
#include "provider/containers/write/rewrite.h"

namespace krsdk::csp {
namespace {

/// The shared object of `protector`, with its keys loaded.
Expected<CarrierRef> link_to(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& protector) {
  if (&protector == container.carrier.get()) {
    return SCARD_E_INVALID_CHV;
  }
  CarrierRef link = kcar_get_same_params(protector);
  if (!link) {
    return ERROR_FILE_NOT_FOUND;
  }
  RETURN_IF_FAILED(kcar_load_container(call, container, *link));
  // Nothing would ever open either of two containers that protect each other.
  if (depends_on(link, *container.carrier)) {
    return SCARD_E_INVALID_CHV;
  }
  return link;
}

/// For a container without keys, whose files need no rewriting.
Status choose_protector(current_params& carrier, CarrierRef protector) {
  ASSIGN_OR_RETURN(std::string name, auth_get_some_name(*protector));
  clear_all_authentication_info(carrier, AuthKind::Container);
  carrier.state.set(CarrierState::HeaderCurrent, !carrier.is_new());
  carrier.stored.kind = ContainerKind::EncryptionContainer;
  carrier.stored.password_protected = false;
  carrier.stored.auth_container_name = std::move(name);
  carrier.auth_container = std::move(protector);
  return {};
}

}  // namespace

Status kcar_set_pin_enc(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& protector) {
  if (!container.carrier) {
    return NTE_BAD_KEY_STATE;
  }
  current_params& carrier = *container.carrier;
  ASSIGN_OR_RETURN(CarrierRef link, link_to(call, container, protector));
  const CarrierLock lock{carrier};
  if (carrier.is_reader_only()) {
    return SCARD_E_NO_KEY_CONTAINER;
  }
  if (!carrier.is_new()) {
    RETURN_IF_FAILED(refresh_container_info(call, container, carrier));
  }
  if (!carrier.stored.keys.has_keys) {
    return choose_protector(carrier, std::move(link));
  }
  if (carrier.stored.kind != ContainerKind::EncryptionContainer) {
    return NTE_BAD_KEY_STATE;
  }
  if (!auth_compare_name(*link, carrier.stored.auth_container_name)) {
    return SCARD_W_WRONG_CHV;
  }
  carrier.auth_container = std::move(link);
  return {};
}

Status kcar_change_pin_enc(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& protector) {
  if (!container.carrier) {
    return NTE_BAD_KEY_STATE;
  }
  current_params& carrier = *container.carrier;
  ASSIGN_OR_RETURN(CarrierRef link, link_to(call, container, protector));
  const CarrierLock lock{carrier};
  if (carrier.is_reader_only()) {
    return SCARD_E_NO_KEY_CONTAINER;
  }
  if (carrier.is_functional()) {
    return NTE_BAD_KEY_STATE;
  }
  if (carrier.is_new()) {
    return choose_protector(carrier, std::move(link));
  }
  const RewriteScope rewrite{carrier};
  RETURN_IF_FAILED(load_exportable_container(call, container, carrier));
  RETURN_IF_FAILED(MakeSameSetInfo(call, container, carrier, carrier.stored.header_version, Salt::Keep));
  CONTAINER_SET_INFO& plan = *carrier.plan;
  plan.kind = ContainerKind::EncryptionContainer;
  plan.password_protected = false;
  plan.auth_container = std::move(link);
  plan.write_flags.set(WriteFlag::Header);
  plan.write_flags.set(WriteFlag::AskUser, carrier.stored.keys.need_consent());
  return SetSoftwarePasswordWithSetContainer(call, container, carrier, nullptr);
}

}  // namespace krsdk::csp
