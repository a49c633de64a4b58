#include "provider/containers/write/default_folder.h"

#include "provider/carriers/container/current_params.h"
#include "provider/carriers/container/naming.h"
#include "provider/carriers/reader/folders.h"
#include "provider/containers/format/small_files.h"

namespace krsdk::csp {
namespace {

Expected<DefaultContainer> container_in_folder(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                               const std::string& folder) {
  if (carrier.kind.has(CarrierKind::FolderIsContainerName)) {
    RETURN_IF_FAILED(car_folder_open(call, container, carrier, FolderAccess::Open, folder));
    RETURN_IF_FAILED(car_folder_close(carrier));
    return DefaultContainer{folder, {}};
  }
  ASSIGN_OR_RETURN(std::string name, get_container_name_in_folder(call, container, carrier, folder));
  return DefaultContainer{std::move(name), folder};
}

Expected<DefaultContainer> named_default(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  auto folder = car_get_default_folder(call, container, carrier);
  if (folder.status() == ERROR_NOT_SUPPORTED && carrier.kind.has(CarrierKind::Folders)) {
    folder = read_default(call, container, carrier);
  }
  if (folder.failed() || folder->empty()) {
    return NTE_BAD_KEYSET;
  }
  return container_in_folder(call, container, carrier, *folder);
}

Expected<DefaultContainer> first_container(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  if (!carrier.kind.has(CarrierKind::Folders)) {
    ASSIGN_OR_RETURN(std::string name, get_carrier_name(call, container, carrier));
    return DefaultContainer{std::move(name), {}};
  }
  ASSIGN_OR_RETURN(FolderEnumeration folders, car_folder_enum_open(call, container, carrier));
  while (true) {
    ASSIGN_OR_RETURN(const std::string folder, car_folder_enum_next(call, container, carrier, folders));
    if (auto found = container_in_folder(call, container, carrier, folder); found.ok()) {
      return found;
    }
  }
}

}  // namespace

Expected<DefaultContainer> get_default_folder_on_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                         current_params& carrier) {
  for (const auto find : {named_default, first_container}) {
    if (auto found = find(call, container, carrier); found.ok()) {
      return found;
    }
  }
  return NTE_BAD_KEYSET;
}

Status set_default_folder(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  if (const Status status = car_set_this_folder_default(call, container, carrier); status != ERROR_NOT_SUPPORTED) {
    return status;
  }
  if (!carrier.kind.has(CarrierKind::Folders)) {
    return {};
  }
  const std::string folder = carrier.folder_name();
  return folder.empty() ? NTE_BAD_KEY_STATE : write_default(call, container, carrier, folder);
}

}  // namespace krsdk::csp
