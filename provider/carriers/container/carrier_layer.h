#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/base/atomic.h"
#include "platform/base/fork_safe_mutex.h"
#include "provider/carriers/container/carrier_cache.h"
#include "provider/carriers/container/carrier_settings.h"
#include "provider/carriers/container/encryption_carriers.h"
#include "provider/carriers/container/reader_lists.h"
#include "provider/carriers/container/window_registry.h"
#include "provider/carriers/parameters/session_settings.h"
#include "provider/carriers/pins/protected_store.h"
#include "provider/carriers/split/virtual_cache.h"
#include "provider/core/container.h"

namespace krsdk::csp {

/// What all the open containers of a provider share. It outlives them, and any thread may use any of its members.
struct CarrierLayer {
  CarrierLayer(Provider& owner, CarrierSettings configured);
  ~CarrierLayer();

  Provider& provider;
  const CarrierSettings settings;
  Atomic<AuthPositions, ForkSafeMutex> auth_positions;
  SessionSettings sessions;
  ReaderLists reader_lists;
  /// The passwords at `AuthPosition::Provider`.
  ProtectedStore passwords;
  /// By credential, how often its password has been found to change: a password kept before the last time is out of
  /// date. See `note_credential_change`.
  Atomic<std::map<std::string, std::uint64_t>, ForkSafeMutex> credential_changes;
  EncryptionCarriers encryption_carriers;
  WindowRegistry windows;
  VirtualContainerCache virtual_containers;
  CarrierCache cache;
};

Expected<std::shared_ptr<CarrierLayer>> kcar_init(CSP_CALL_CTX& call);

/// The layer that `init_carrier_context` has made.
CarrierLayer& carrier_layer(CSP_CALL_CTX& call);

/// Where a container that is opened with these flags keeps its passwords.
AuthPositions get_start_auth_positions(const CarrierLayer& layer, Flags<AcquireFlag> flags);

/// Stores the positions for later opens. `NTE_BAD_DATA` if they would keep a PUK provider-wide, or a container's
/// password nowhere.
Status set_default_auth_positions(CarrierLayer& layer, AuthPositions positions);

/// Whether an open with these flags shares its object with other contexts.
bool get_cache_enable_flag(const CarrierLayer& layer, Flags<AcquireFlag> flags);

}  // namespace krsdk::csp
