#include "provider/carriers/container/container.h"

#include <algorithm>

#include "platform/base/ownership.h"
#include "platform/text.h"
#include "provider/carriers/container/applet_check.h"
#include "provider/carriers/container/carrier_choice.h"
#include "provider/carriers/container/carrier_layer.h"
#include "provider/carriers/container/naming.h"
#include "provider/carriers/functional/carrier_check.h"
#include "provider/carriers/pins/authentication.h"
#include "provider/carriers/pins/password_cache.h"
#include "provider/carriers/reader/connection.h"
#include "provider/carriers/reader/files.h"
#include "provider/carriers/reader/folders.h"
#include "provider/carriers/reader/login.h"
#include "provider/carriers/split/split_key.h"
#include "provider/carriers/split/virtual_containers.h"
#include "provider/containers/format/file_set.h"
#include "provider/containers/load/header.h"
#include "provider/containers/load/key_access.h"
#include "provider/core/provider.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

constexpr Flags<AcquireFlag> kCreateOrDelete{AcquireFlag::NewKeyset, AcquireFlag::DeleteKeyset};

bool is_virtual(const current_params& carrier) { return carrier.reader_has(ReaderFeature::VirtualSplitKey); }

bool has_closed_folder(const current_params& carrier) {
  return carrier.kind.has(CarrierKind::Folders) && !carrier.connection.has(Connection::FolderOpen) &&
         !is_virtual(carrier);
}

Status erase_container(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                       Flags<AcquireFlag> flags) {
  if (is_virtual(carrier)) {
    RETURN_IF_FAILED(vnk_load(call, container, carrier));
    RETURN_IF_FAILED(vnk_delete_parts(call, container, carrier));
    return car_folder_clear(call, container, carrier);
  }
  if (has_closed_folder(carrier)) {
    RETURN_IF_FAILED(car_my_folder_open_with_restore_auth(call, container, carrier));
  }
  if (carrier.is_functional()) {
    return car_folder_clear(call, container, carrier);
  }
  if (folder_has_changed_hands(call, container, carrier)) {
    return NTE_BAD_KEYSET;
  }
  if (!flags.has(AcquireFlag::Silent)) {
    // Only the header tells whether there are parts. One that cannot be read must not stop the deletion.
    static_cast<void>(synchronize_container_info_ex(call, container, carrier, true));
  }
  const std::vector<std::string> parts = parts_to_delete(call, container, carrier, flags);
  RETURN_IF_FAILED(delete_kcar_context_file(call, container, carrier));
  RETURN_IF_FAILED(car_folder_clear(call, container, carrier));
  delete_parts(call, container, carrier, parts);
  return {};
}

Status delete_physical_container(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                 Flags<AcquireFlag> flags) {
  if (carrier.state.has(CarrierState::Deleted)) {
    return {};
  }
  if (carrier.is_new()) {
    return NTE_BAD_KEYSET;
  }
  if (const Status erased = erase_container(call, container, carrier, flags); erased.failed()) {
    trace_error("Cannot delete the container, err: 0x{:x}", erased.code());
    return erased == ERROR_FILE_NOT_FOUND ? NTE_BAD_KEYSET : erased;
  }
  carrier.state.set(CarrierState::Deleted);
  carrier.stored.keys.unload();
  if (carrier.auth.has(AuthKind::Container)) {
    DeleteMyPassword(carrier, AuthKind::Container);
    // The container is gone, whatever becomes of a saved password that opens nothing any more.
    static_cast<void>(car_passwd_default_clear(call, container, carrier, AuthKind::Container));
  }
  const CarrierNames& names = carrier.names();
  trace_warning(R"(A key container was deleted. Container: "{}", Reader: "{}", Media unique name: "{}", Folder: "{}".)",
                names.container, names.reader, names.media_unique.empty() ? "n/a" : names.media_unique,
                names.folder.empty() ? names.container : names.folder);
  return {};
}

Status delete_container(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                        Flags<AcquireFlag> flags) {
  const CarrierLock lock{carrier};
  trace("close carrier: SID: {}", carrier.sid);
  if (carrier.is_reader_only()) {
    return traced(SCARD_E_NO_KEY_CONTAINER, "Cannot delete the container within the card context");
  }
  carrier.layer.cache.remove_current_params_from_cache(carrier);
  trace("close carrier after get from cache: SID: {}", carrier.sid);
  return delete_physical_container(call, container, carrier, flags);
}

/// A new container on a reader that demands an encryption carrier takes the default one.
Status preopen_container(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                         Flags<AcquireFlag> flags) {
  car_release_reader(carrier);
  if (!flags.has(AcquireFlag::NewKeyset) || !carrier.reader_has(ReaderFeature::NeedsEncryptionCarrier)) {
    return {};
  }
  CarrierRef protector = get_default_encryption_carrier(carrier.layer);
  if (!protector || protector.get() == &carrier) {
    return traced(SCARD_W_WRONG_CHV, "encryption carrier not set");
  }
  RETURN_IF_FAILED(kcar_load_container(call, container, *protector));
  carrier.encryption_carrier = std::move(protector);
  return {};
}

Expected<SearchPattern> make_pattern(CSP_CALL_CTX& call, const CRYPT_CONTAINER& container, std::string_view name) {
  ASSIGN_OR_RETURN(SearchPattern pattern, search_pattern_create(name));
  const Expected<std::string> bound =
      carrier_layer(call).sessions.car_media_type_get(container.carrier_session_id, container.provider_name);
  if (bound.failed()) {
    return traced(bound.status(), "Cannot get media type for provider: {:x}", bound.status().code());
  }
  std::string& type = pattern.names.carrier_type;
  if (type.empty()) {
    type = *bound;
  } else if (!bound->empty() && !equalIgnoringCase(type, *bound)) {
    return NTE_BAD_KEY_STATE;
  }
  pattern.default_reader = call.provider.reader_default.value_or("");
  return pattern;
}

/// Whether a cached object is the result of this open. If not, the carrier has to be asked.
Expected<bool> reuse_cached(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& cached,
                            const SearchPattern& pattern, Flags<AcquireFlag> flags) {
  const CarrierLock lock{cached};
  if (cached.state.has(CarrierState::Deleted)) {
    return false;
  }
  // Another context is creating it. Sharing its object would let whichever writes second go over the key and the PIN
  // of the other, and would give an open a container that is not on the carrier yet.
  if (cached.is_new() && flags.has(AcquireFlag::NewKeyset)) {
    return NTE_EXISTS;
  }
  if (cached.is_new() && !flags.has(AcquireFlag::DeleteKeyset)) {
    return false;
  }
  if (flags.has(AcquireFlag::NewKeyset)) {
    if (flags.has(AcquireFlag::Silent) || !pattern.names.media_unique.empty()) {
      return NTE_EXISTS;
    }
    return false;
  }
  RETURN_IF_FAILED(preopen_container(call, container, cached, flags));
  trace("found in cache: SID: {}", cached.sid);
  return true;
}

Expected<CarrierRef> enter_cache(const std::shared_ptr<current_params>& chosen, Flags<AcquireFlag> flags) {
  CarrierRef cached = chosen->layer.cache.put_current_params_to_cache(chosen);
  if (cached == chosen) {
    trace("put to cache. SID: {}", cached->sid);
    return cached;
  }
  trace("found in cache after creation. local version SID: {}", chosen->sid);
  trace("found in cache after creation. cache version SID: {}", cached->sid);
  // Another thread was quicker. Whoever asked for a new container must not be given its key to overwrite, nor one
  // that is being created.
  if (flags.has(AcquireFlag::NewKeyset)) {
    return NTE_EXISTS;
  }
  const CarrierLock lock{*cached};
  // A creation under way here, which will find the name taken: the carrier has the container already.
  return cached->is_new() ? chosen : cached;
}

Status open_new_folder(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                       const std::string& free_folder) {
  const bool makes_folder =
      carrier.kind.has(CarrierKind::MakesFolders) && !carrier.state.has(CarrierState::FolderTakenOver);
  const std::string folder =
      carrier.kind.has(CarrierKind::FolderIsContainerName) ? carrier.names().container : free_folder;
  if (folder.empty()) {
    return SCARD_E_CARD_UNSUPPORTED;
  }
  const Status opened =
      car_folder_open(call, container, carrier, makes_folder ? FolderAccess::Create : FolderAccess::Open, folder);
  return traced(opened, "err: {:x}", opened.code());
}

}  // namespace

Expected<CarrierRef> open_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::string_view name,
                                  Flags<AcquireFlag> flags) {
  if (flags.hasAny(AcquireFlag::VerifyContext) && flags.hasAny(kCreateOrDelete)) {
    return NTE_BAD_FLAGS;
  }
  const bool creating = flags.has(AcquireFlag::NewKeyset);
  ASSIGN_OR_RETURN(const SearchPattern pattern, make_pattern(call, container, name));
  if (creating && !pattern.names.folder.empty()) {
    return SCARD_E_CARD_UNSUPPORTED;
  }

  CarrierLayer& layer = carrier_layer(call);
  const bool shared = get_cache_enable_flag(layer, flags);
  const CarrierRef cached = shared ? layer.cache.find_current_params_in_cache(makeSID(flags), pattern.names) : nullptr;
  bool reusable = false;
  if (cached) {
    ASSIGN_OR_RETURN(reusable, reuse_cached(call, container, *cached, pattern, flags));
  }
  CarrierRef carrier = cached;
  if (!reusable) {
    ASSIGN_OR_RETURN(carrier,
                     make_choice_carrier(call, container, pattern, get_start_auth_positions(layer, flags), flags));
    carrier->state.clear({CarrierState::BeingCreated, CarrierState::Present});
    carrier->state.set(creating ? CarrierState::BeingCreated : CarrierState::Present);
  }

  if (flags.has(AcquireFlag::DeleteKeyset)) {
    // A name that the cache does not recognise, like none at all, may still mean a container that is open.
    const CarrierRef same = reusable ? nullptr : kcar_get_same_params(*carrier);
    RETURN_IF_FAILED(delete_container(call, container, same ? *same : *carrier, flags));
    return CarrierRef{};
  }
  if (reusable) {
    return carrier;
  }
  if (!carrier->is_reader_only()) {
    RETURN_IF_FAILED(preopen_container(call, container, *carrier, flags));
  }
  if (cached && check_this_carrier(*cached, carrier->names())) {
    // The carrier has room under this name, so another process has deleted what the cached object stands for.
    layer.cache.remove_current_params_from_cache(*cached);
  }
  return shared ? enter_cache(carrier, flags) : carrier;
}

Expected<CarrierRef> kcar_open(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::string_view name) {
  return open_carrier(call, container, name, container.flags);
}

Status kcar_close(CarrierRef carrier) {
  if (!carrier) {
    return ERROR_INVALID_PARAMETER;
  }
  trace("close carrier: SID: {}", carrier->sid);
  const std::weak_ptr<current_params> object = carrier->weak_from_this();
  carrier.reset();
  return object.expired() ? ERROR_SUCCESS : ERROR_SHARING_VIOLATION;
}

Status kcar_delete(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  if (container.is_verify_only()) {
    return NTE_BAD_TYPE;
  }
  return delete_container(call, container, carrier, container.flags);
}

CarrierRef kcar_get_same_params(current_params& carrier) {
  return carrier.layer.cache.find_current_params_in_cache(carrier.sid, carrier.copy_names());
}

Status prepare_for_container_operation(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                       Flags<Preparation> steps) {
  if (carrier.is_reader_only()) {
    return SCARD_E_NO_KEY_CONTAINER;
  }
  if (carrier.state.has(CarrierState::Deleted)) {
    return NTE_BAD_KEYSET;  // Its folder may belong to another container by now.
  }
  if (steps.has(Preparation::CheckCarrier)) {
    RETURN_IF_FAILED(int_kcar_check_carrier(call, container, carrier));
  }
  const bool opens_folder = carrier.state.has(CarrierState::Present) && has_closed_folder(carrier);
  if (opens_folder) {
    RETURN_IF_FAILED(car_reopen_my_folder(call, container, carrier));
  }
  if (steps.has(Preparation::ReadHeader)) {
    return synchronize_container_info_ex(call, container, carrier, opens_folder);
  }
  return {};
}

Status create_container_folder(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  if (carrier.connection.has(Connection::FolderOpen)) {
    return NTE_EXISTS;
  }
  RETURN_IF_FAILED(is_exist_free_space(call, container, carrier));

  std::string lock_name = "create_lock_" + carrier.names().reader;
  std::ranges::replace(lock_name, ' ', '_');
  ASSIGN_OR_RETURN(const NamedMutexLock creation, ubi_mutex_lock(lock_name));

  // The search passes through the folders of other containers. None of them may stick to this object.
  ScopeExit forget_folder{[&carrier] {
    carrier.change_names([](CarrierNames& names) { names.folder.clear(); });
    carrier.state.clear(CarrierState::Present);
  }};
  const std::string name = carrier.names().container;
  ASSIGN_OR_RETURN(const std::string folder, is_exist_free_folder(call, container, carrier, container.flags, name));
  if (has_closed_folder(carrier)) {
    RETURN_IF_FAILED(open_new_folder(call, container, carrier, folder));
  }
  forget_folder.dismiss();

  const bool made_folder = carrier.kind.has({CarrierKind::Folders, CarrierKind::MakesFolders});
  carrier.state.set(CarrierState::FreshFolder, made_folder || is_virtual(carrier) || carrier.is_software());
  carrier.state.clear(CarrierState::FolderTakenOver);
  carrier.state.set(CarrierState::Present);
  return {};
}

Expected<std::size_t> car_file_length_by_id(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                            ContainerFile file) {
  RETURN_IF_FAILED(car_file_open(call, container, carrier, OpenMode::Read, file));
  Expected<std::size_t> length = car_file_length(call, container, carrier);
  static_cast<void>(car_file_close(call, container, carrier));  // Nothing was written.
  return length;
}

}  // namespace krsdk::csp
