#pragma once

#include <cstdint>
#include <string_view>

#include "provider/carriers/container/current_params.h"
#include "provider/core/container.h"

// Opening, closing and deleting key containers.

namespace krsdk::csp {

/// Finds the named container, or with `CRYPT_NEWKEYSET` a carrier that can take it; nothing is written yet. With
/// `CRYPT_DELETEKEYSET` it deletes the container, and the result is null. An empty name means the default container.
///
/// `NTE_BAD_KEYSET` if there is no such container, `NTE_EXISTS` if a new one's name is taken.
Expected<CarrierRef> open_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::string_view name,
                                  Flags<AcquireFlag> flags);

/// `open_carrier` with the context's own flags.
Expected<CarrierRef> kcar_open(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::string_view name);

/// Gives a reference back, as dropping it does. `ERROR_SHARING_VIOLATION` tells that the object lives on, for another
/// holder or in the cache.
Status kcar_close(CarrierRef carrier);
inline void close_carrier_with_cache(CarrierRef& carrier) { carrier.reset(); }

/// Removes the container from its carrier. Its holders keep an object that is marked as deleted.
Status kcar_delete(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

/// Another reference to the cached object of the same container, or null.
CarrierRef kcar_get_same_params(current_params& carrier);

// The rest runs under a `CarrierLock`.

enum class Preparation : std::uint32_t {
  ReadHeader = 0x1,
  CheckCarrier = 0x2,
};

inline constexpr Flags<Preparation> kBeforeKeyUse{Preparation::CheckCarrier, Preparation::ReadHeader};

/// Opens the container's folder, and does what `steps` ask. `SCARD_E_NO_KEY_CONTAINER` on a reader-only context.
Status prepare_for_container_operation(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                       Flags<Preparation> steps = {});

/// Makes and opens the folder of a new container. `NTE_EXISTS` if its name has been taken since it was opened.
Status create_container_folder(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

Expected<std::size_t> car_file_length_by_id(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                            ContainerFile file);

}  // namespace krsdk::csp
