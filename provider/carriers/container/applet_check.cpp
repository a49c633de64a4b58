#include "provider/carriers/container/applet_check.h"

#include <algorithm>

#include "platform/text.h"
#include "provider/carriers/container/carrier_layer.h"
#include "provider/carriers/container/container.h"
#include "provider/carriers/container/naming.h"
#include "provider/carriers/reader/connection.h"
#include "provider/carriers/reader/files.h"
#include "provider/carriers/reader/folders.h"
#include "provider/carriers/split/virtual_containers.h"
#include "provider/containers/write/default_folder.h"
#include "provider/support/identity.h"

namespace krsdk::csp {
namespace {

constexpr std::uint32_t kRoomForContainer = 4096;

/// Where a container is, or will be. The folder is empty on a carrier that needs none to find it.
struct Place {
  std::string name;
  std::string folder;
};

/// What a walk over the folders of a carrier has met.
struct FolderSurvey {
  std::optional<std::string> match;  ///< The folder of the container that was looked for.
  std::optional<std::string> nameless;
  std::optional<std::string> vanished;
  /// Why a folder that may hold the container could not be read.
  Status trouble;
};

bool has_own_folder_names(const current_params& carrier) {
  return carrier.kind.has(CarrierKind::Folders) && !carrier.kind.has(CarrierKind::FolderIsContainerName);
}

Expected<FolderSurvey> survey_folders(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                      const std::string& name) {
  ASSIGN_OR_RETURN(FolderEnumeration folders, car_folder_enum_open(call, container, carrier, name));
  FolderSurvey survey;
  while (!survey.match) {
    const Expected<std::string> folder = car_folder_enum_next(call, container, carrier, folders);
    if (folder.status() == ERROR_FILE_NOT_FOUND) {
      break;
    }
    RETURN_IF_FAILED(folder);
    const Expected<std::string> stored = get_container_name_in_folder(call, container, carrier, *folder);
    if (stored.ok()) {
      survey.match = *stored == name ? std::optional{*folder} : std::nullopt;
    } else if (stored.status() == NTE_BAD_KEYSET) {
      survey.nameless = survey.nameless.value_or(*folder);
    } else if (stored.status() == ERROR_FILE_NOT_FOUND) {
      survey.vanished = survey.vanished.value_or(*folder);
    } else if (!is_damaged_file(stored.status()) && stored.status() != NTE_PERM &&
               stored.status() != ERROR_ACCESS_DENIED) {
      survey.trouble = stored.status();
    }
  }
  return survey;
}

/// Whether the open folder is what an interrupted creation leaves: no name, and at most the room for a header. No key
/// can be loaded from it. Only the container's lock tells it from a creation that is under way.
bool is_abandoned_folder(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  if (carrier.is_functional() || !carrier.kind.has(CarrierKind::MakesFolders) ||
      carrier.layer.settings.lock_files_disabled ||
      car_file_length_by_id(call, container, carrier, ContainerFile::Name).status() != ERROR_FILE_NOT_FOUND) {
    return false;
  }
  const Expected<SecretBytes> header = car_read_linear_file(call, container, carrier, ContainerFile::Header);
  if (header.failed()) {
    return header.status() == ERROR_FILE_NOT_FOUND || header.status() == NTE_BAD_KEYSET;  // Missing, or empty.
  }
  return std::ranges::all_of(header->view(), [](std::uint8_t byte) { return byte == 0; });
}

enum class NamedFolder { InUse, Abandoned };

/// For a carrier whose folders bear the names of their containers. `ERROR_FILE_NOT_FOUND` if there is no such folder.
Expected<NamedFolder> inspect_named_folder(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                           const std::string& name) {
  RETURN_IF_FAILED(car_folder_open(call, container, carrier, FolderAccess::Open, name));
  const bool abandoned = is_abandoned_folder(call, container, carrier);
  RETURN_IF_FAILED(car_folder_close(carrier));
  return abandoned ? NamedFolder::Abandoned : NamedFolder::InUse;
}

Expected<Place> find_in_folder(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                               const CarrierNames& wanted) {
  if (!has_own_folder_names(carrier)) {
    return NTE_BAD_KEYSET;
  }
  const Expected<std::string> name = get_container_name_in_folder(call, container, carrier, wanted.folder);
  if (name.failed() || (wanted.crc && wanted.crc != CRC16l(*name) && wanted.crc != CRC16l_broken(*name))) {
    return ERROR_FILE_NOT_FOUND;
  }
  return Place{*name, wanted.folder};
}

/// `ERROR_FILE_NOT_FOUND` if the carrier does not hold the container.
Expected<Place> is_exist_container(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                   Flags<AcquireFlag> flags, const CarrierNames& wanted) {
  if (!wanted.folder.empty()) {
    return find_in_folder(call, container, carrier, wanted);
  }
  const std::string& name = wanted.container;
  if (carrier.reader_has(ReaderFeature::VirtualSplitKey)) {
    RETURN_IF_FAILED(vnk_find(call, container, carrier, flags, name, PartScan::ScanCarriers));
    return Place{name, {}};
  }
  if (has_own_folder_names(carrier)) {
    ASSIGN_OR_RETURN(const FolderSurvey survey, survey_folders(call, container, carrier, name));
    if (!survey.match) {
      return survey.trouble.failed() ? survey.trouble : ERROR_FILE_NOT_FOUND;
    }
    return Place{name, *survey.match};
  }
  if (carrier.kind.has(CarrierKind::Folders)) {
    ASSIGN_OR_RETURN(const NamedFolder folder, inspect_named_folder(call, container, carrier, name));
    if (folder == NamedFolder::Abandoned && !flags.has(AcquireFlag::DeleteKeyset)) {
      return ERROR_FILE_NOT_FOUND;
    }
    return Place{name, {}};
  }
  const Expected<std::string> stored = get_carrier_name(call, container, carrier);
  if (stored.ok() ? *stored != name : stored.status() == NTE_BAD_KEYSET) {
    return ERROR_FILE_NOT_FOUND;
  }
  RETURN_IF_FAILED(stored);
  return Place{name, {}};
}

Expected<std::string> fresh_folder_name(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                        const std::string& name) {
  ASSIGN_OR_RETURN(FolderEnumeration offer,
                   car_folder_enum_open(call, container, carrier, name, FolderEnumFlag::FreeName));
  return car_folder_enum_next(call, container, carrier, offer);
}

Expected<std::string> choose_folder(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                    const std::string& name) {
  ASSIGN_OR_RETURN(const FolderSurvey survey, survey_folders(call, container, carrier, name));
  if (survey.match) {
    return NTE_EXISTS;
  }
  RETURN_IF_FAILED(survey.trouble);
  if (!carrier.kind.has(CarrierKind::MakesFolders)) {
    // This carrier was delivered with all its folders, and the empty ones have no name.
    return survey.nameless ? Expected<std::string>{*survey.nameless} : NTE_TOKEN_KEYSET_STORAGE_FULL;
  }
  Expected<std::string> fresh = fresh_folder_name(call, container, carrier, name);
  const bool exhausted = fresh.status() == ERROR_FILE_NOT_FOUND || fresh.status() == NTE_TOKEN_KEYSET_STORAGE_FULL;
  if (!exhausted) {
    return fresh;
  }
  if (survey.vanished) {
    return *survey.vanished;
  }
  // A folder without a name may still hold intact keys, so it is the last resort.
  if (survey.nameless) {
    carrier.state.set(CarrierState::FolderTakenOver);
    return *survey.nameless;
  }
  return NTE_TOKEN_KEYSET_STORAGE_FULL;
}

Expected<Place> check_creation_with_container_name(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                   current_params& carrier, Flags<AcquireFlag> flags,
                                                   const std::string& name) {
  carrier.change_names([&](CarrierNames& names) { names.container = name; });
  ASSIGN_OR_RETURN(const std::string folder, is_exist_free_folder(call, container, carrier, flags, name));
  RETURN_IF_FAILED(check_contname_restrictions(call, container, carrier, folder));
  return Place{name, folder};
}

Expected<Place> place_new_container(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                    Flags<AcquireFlag> flags, const CarrierNames& wanted) {
  RETURN_IF_FAILED(is_exist_free_space(call, container, carrier));
  if (!wanted.folder.empty() || wanted.crc) {
    return NTE_BAD_KEYSET;
  }
  // A functional carrier takes a new container only over secure messaging, and only if it can come by its keys.
  if (carrier.is_functional() && (!carrier.fkc_flags.has(FkcFlag::SecureMessaging) ||
                                  !carrier.fkc_flags.hasAny({FkcFlag::GeneratesKeys, FkcFlag::AcceptsKeys}))) {
    return NTE_NOT_SUPPORTED;
  }
  if (!wanted.container.empty()) {
    return check_creation_with_container_name(call, container, carrier, flags, wanted.container);
  }
  const Status default_container = get_default_folder_on_carrier(call, container, carrier).status();
  if (default_container.ok()) {
    return NTE_EXISTS;
  }
  if (default_container != NTE_BAD_KEYSET || flags.has(AcquireFlag::MachineKeyset)) {
    return default_container;
  }
  return check_creation_with_container_name(call, container, carrier, flags, support_user_name());
}

/// A place without a name stands for the carrier itself.
Expected<Place> find_container(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                               Flags<AcquireFlag> flags, const CarrierNames& wanted) {
  if (wanted.container.empty() && wanted.folder.empty()) {
    const Expected<DefaultContainer> found = get_default_folder_on_carrier(call, container, carrier);
    if (found.status() == NTE_BAD_KEYSET && flags.has(AcquireFlag::DefaultContainerOptional) &&
        !flags.has(AcquireFlag::DeleteKeyset)) {
      return Place{};
    }
    RETURN_IF_FAILED(found);
    return Place{found->name, found->folder};
  }
  Expected<Place> place = is_exist_container(call, container, carrier, flags, wanted);
  if (place.status() == ERROR_FILE_NOT_FOUND || (place.status() == NTE_PERM && flags.has(AcquireFlag::MachineKeyset))) {
    return NTE_BAD_KEYSET;
  }
  return place;
}

bool is_named_carrier(const CarrierNames& wanted, const CarrierNames& actual, const std::string& media_unique) {
  const auto fits = [](const std::string& name, const std::string& real) {
    return name.empty() || equalIgnoringCase(name, real);
  };
  return fits(wanted.reader, actual.reader) && fits(wanted.carrier_type, actual.carrier_type) &&
         fits(wanted.media_unique, media_unique);
}

CarrierType type_of(const current_params& carrier) {
  if (!carrier.is_functional()) {
    return CarrierType::Classic;
  }
  return carrier.fkc_flags.has(FkcFlag::SecureMessaging) ? CarrierType::FunctionalWithSecureMessaging
                                                         : CarrierType::Functional;
}

bool passes_unique_filter(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  const Expected<std::string> filter = carrier.layer.sessions.kcar_get_unique_filter(container.carrier_session_id);
  if (filter.failed() || !carrier.reports_unique_names()) {
    return filter.ok() || filter.status() == NTE_NOT_FOUND;
  }
  const Expected<std::string> unique = get_unique_number(call, container, carrier);
  return unique.ok() && is_allowed_unique(*filter, *unique);
}

}  // namespace

Status check_current_applet(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& candidate,
                            Flags<AcquireFlag> flags, const SearchPattern& pattern) {
  const CarrierNames& wanted = pattern.names;
  const Expected<std::string> media_unique = get_unique_number(call, container, candidate);
  if (!is_named_carrier(wanted, candidate.names(), media_unique.value_or(""))) {
    return ERROR_WRONG_DISK;
  }
  RETURN_IF_FAILED(media_unique);
  if (!is_valid_applet(call, container, candidate, flags)) {
    return NTE_PERM;
  }
  ASSIGN_OR_RETURN(const Place place, flags.has(AcquireFlag::NewKeyset)
                                          ? place_new_container(call, container, candidate, flags, wanted)
                                          : find_container(call, container, candidate, flags, wanted));
  // Whichever folder the search has left open need not be the one that it has settled on.
  RETURN_IF_FAILED(car_folder_close(candidate));
  const bool has_crc = !place.name.empty() && !candidate.kind.has(CarrierKind::FolderIsContainerName);
  candidate.change_names([&](CarrierNames& names) {
    names.media_unique = *media_unique;
    names.folder = place.folder;
    names.container = place.name;
    names.crc = has_crc ? std::optional{CRC16l(place.name)} : std::nullopt;
    names.reader_only = place.name.empty();
  });
  return {};
}

bool is_valid_applet(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& candidate,
                     Flags<AcquireFlag> flags) {
  const CarrierTypes types = candidate.layer.sessions.kcar_get_carrier_types(container.carrier_session_id);
  const CarrierOperation operation =
      flags.has(AcquireFlag::NewKeyset) ? CarrierOperation::Create : CarrierOperation::Use;
  return passes_unique_filter(call, container, candidate) &&
         (types.allowed_when_disabled.has(operation) || types.enabled.has(type_of(candidate)));
}

Status is_exist_free_space(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& candidate) {
  const Expected<std::uint32_t> space = car_get_free_space(call, container, candidate);
  if (space.failed()) {
    return optional_answer(space.status());
  }
  return *space < kRoomForContainer ? NTE_TOKEN_KEYSET_STORAGE_FULL : ERROR_SUCCESS;
}

Expected<std::string> is_exist_free_folder(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& candidate,
                                           Flags<AcquireFlag> flags, const std::string& name) {
  candidate.state.clear(CarrierState::FolderTakenOver);
  Status found;
  if (candidate.reader_has(ReaderFeature::VirtualSplitKey)) {
    found = vnk_find(call, container, candidate, flags, name, PartScan::ScanCarriers).status();
  } else if (has_own_folder_names(candidate)) {
    return choose_folder(call, container, candidate, name);
  } else if (candidate.kind.has(CarrierKind::Folders)) {
    const Expected<NamedFolder> folder = inspect_named_folder(call, container, candidate, name);
    if (folder.ok() && *folder == NamedFolder::Abandoned) {
      candidate.state.set(CarrierState::FolderTakenOver);
      return std::string{};
    }
    found = folder.status();
  } else {
    // A carrier without folders holds one container.
    const Expected<std::string> stored = get_carrier_name(call, container, candidate);
    if (stored.ok() && *stored != name) {
      return NTE_TOKEN_KEYSET_STORAGE_FULL;
    }
    found = stored.status() == NTE_BAD_KEYSET ? ERROR_FILE_NOT_FOUND : stored.status();
  }
  if (found == ERROR_FILE_NOT_FOUND) {
    return std::string{};
  }
  return found.ok() ? NTE_EXISTS : found;
}

}  // namespace krsdk::csp
