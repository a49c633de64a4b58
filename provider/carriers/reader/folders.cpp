#include "provider/carriers/reader/folders.h"

#include <algorithm>

#include "provider/carriers/pins/authentication.h"
#include "provider/carriers/reader/connection.h"
#include "provider/carriers/reader/restore.h"
#include "provider/carriers/split/virtual_containers.h"

namespace krsdk::csp {
namespace {

bool is_virtual(const current_params& carrier) { return carrier.reader_has(ReaderFeature::VirtualSplitKey); }

void rename_folder(current_params& carrier, std::string name) {
  const bool named_by_container = carrier.kind.has(CarrierKind::FolderIsContainerName);
  carrier.change_names([&](CarrierNames& names) {
    if (named_by_container) {
      names.folder.clear();
    }
    (named_by_container ? names.container : names.folder) = std::move(name);
  });
}

Status remove_virtual_container(current_params& carrier) {
  const Status status = vnk_remove(carrier);
  return status == ERROR_FILE_NOT_FOUND ? Status{NTE_BAD_KEYSET} : status;
}

}  // namespace

Status car_folder_open(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, FolderAccess access,
                       std::string name) {
  carrier.connection.clear(Connection::FolderOpen);
  Attempts attempts{kNeedsApplet};
  if (access == FolderAccess::Create) {
    attempts.action = {.kind = PendingAction::Kind::CreateFolder, .folder = name};
    attempts.finishing_logins = {AuthKind::CarrierPin};
  }
  RETURN_IF_FAILED(with_restore({call, container, carrier}, attempts,
                                [&](const auto& reader) { return rdr_folder_open(reader, access, name); }));
  carrier.connection.set(Connection::FolderOpen, !name.empty());
  if (!name.empty() && name != carrier.folder_name()) {
    rename_folder(carrier, std::move(name));
  }
  return {};
}

bool is_folder_only_offered(const current_params& carrier) {
  return carrier.is_new() && !carrier.state.has(CarrierState::Present) && carrier.kind.has(CarrierKind::MakesFolders) &&
         !carrier.folder_name().empty();
}

Status car_my_folder_open(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  if (carrier.is_reader_only()) {
    return SCARD_E_NO_KEY_CONTAINER;
  }
  if (carrier.folder_name().empty()) {
    return {};
  }
  const Status status = car_folder_open(call, container, carrier, FolderAccess::Open, carrier.folder_name());
  if ((status.ok() || status == ERROR_FILE_NOT_FOUND) && !is_folder_only_offered(carrier)) {
    carrier.state.set(CarrierState::Present, status.ok());
  }
  return status;
}

Status car_reopen_my_folder(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  const Status opened = car_my_folder_open_with_restore_auth(call, container, carrier);
  return opened == ERROR_FILE_NOT_FOUND ? Status{NTE_BAD_KEYSET} : opened;
}

Status car_folder_close(current_params& carrier) {
  if (carrier.connection.has(Connection::FolderOpen) && !is_virtual(carrier)) {
    const ReaderHold hold{carrier};
    RETURN_IF_FAILED(hold.status());
    RETURN_IF_FAILED(rdr_folder_close(*carrier.reader));
  }
  carrier.connection.clear(Connection::FolderOpen);
  return {};
}

Status car_folder_clear(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  const bool has_folders = carrier.kind.has(CarrierKind::Folders);
  const Attempts attempts{.action = {.kind = PendingAction::Kind::ClearFolder},
                          .finishing_logins = {AuthKind::CarrierPin}};
  const Status status = with_restore({call, container, carrier}, attempts, [&](const auto& reader) {
    if (has_folders && !carrier.connection.has(Connection::FolderOpen)) {
      RETURN_IF_FAILED(car_my_folder_open_with_restore_auth(call, container, carrier));
    }
    return is_virtual(carrier) ? remove_virtual_container(carrier) : rdr_folder_clear(reader);
  });
  if (has_folders) {
    // Also after a failure: the module has left the folder, and would take the next file for one of the root's.
    static_cast<void>(car_folder_close(carrier));
    if (status.ok()) {
      carrier.state.clear(CarrierState::Present);
    }
  }
  return status;
}

Expected<std::string> car_get_default_folder(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  return with_restore({call, container, carrier}, {kNeedsApplet}, rdr_get_default_folder);
}

Status car_set_this_folder_default(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  RETURN_IF_FAILED(car_capture_reader(call, container, carrier));
  if (!carrier.kind.has(CarrierKind::Folders)) {
    return {};
  }
  static_cast<void>(car_folder_close(carrier));
  return with_restore({call, container, carrier}, {},
                      [&](const auto& reader) { return rdr_set_default_folder(reader, carrier.folder_name()); });
}

FolderEnumeration::~FolderEnumeration() {
  if (on_reader) {
    // The walk may outlive the turn of the operation that opened it. Only the module frees it, and a reader that
    // refuses its lock has no other caller to disturb.
    const ReaderHold hold{*carrier};
    on_reader.reset();
  }
}

Expected<FolderEnumeration> car_folder_enum_open(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                 current_params& carrier, std::string_view pattern,
                                                 Flags<FolderEnumFlag> flags) {
  FolderEnumeration enumeration{&carrier};
  RETURN_IF_FAILED(with_restore({call, container, carrier}, {kNeedsApplet}, [&](const auto& reader) -> Status {
    if (is_virtual(carrier)) {
      ASSIGN_OR_RETURN(enumeration.virtual_names, vnk_enum_open(call, container, carrier));
      return {};
    }
    ASSIGN_OR_RETURN(enumeration.on_reader, rdr_folder_enum_open(reader, pattern, flags));
    enumeration.max_name_length = enumeration.on_reader->max_name_length();
    return {};
  }));
  std::reverse(enumeration.virtual_names.begin(), enumeration.virtual_names.end());
  for (const std::string& name : enumeration.virtual_names) {
    enumeration.max_name_length = std::max(enumeration.max_name_length, name.size());
  }
  return enumeration;
}

Expected<std::string> car_folder_enum_next(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                           FolderEnumeration& enumeration) {
  if (enumeration.on_reader) {
    return with_restore({call, container, carrier}, {},
                        [&](const auto&) { return rdr_folder_enum_next(*enumeration.on_reader); });
  }
  if (enumeration.virtual_names.empty()) {
    return ERROR_NO_MORE_ITEMS;
  }
  std::string name = std::move(enumeration.virtual_names.back());
  enumeration.virtual_names.pop_back();
  return name;
}

}  // namespace krsdk::csp
