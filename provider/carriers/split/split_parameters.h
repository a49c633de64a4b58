#pragma once

#include <span>

#include <krsdk/bytes.h>
#include <krsdk/csp/parameters.h>

#include "provider/carriers/container/carrier_ref.h"
#include "provider/support/status.h"

// The provider parameters of split keys. Each takes the `CarrierLock` of the context's container.

namespace krsdk::csp {

/// Presents the parts, or for a container without keys chooses them. An entry of `parts` is null for a part that is not
/// at hand. `SCARD_W_WRONG_CHV` for a part of something else.
Status kcar_set_pin_nk(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::span<const CarrierRef> parts,
                       const CRYPT_PIN_DESCRIPTOR& descriptor);

/// Splits the keys anew. After a failure the container opens as it did before.
///
/// On a silent context no part is written: the container keeps its old split until `kcar_nk_sync` has given every new
/// part its shares, and a context that is released before that leaves it so. On the virtual reader the new shares
/// exist only in the open container: the keys are lost unless `kcar_nk_sync` stores enough of them before it is
/// closed.
Status kcar_change_pin_nk(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::span<const CarrierRef> parts,
                          const CRYPT_PIN_DESCRIPTOR& descriptor);

/// Writes a part's shares into its container. `flags` give its index if the header names no parts. A part of the new
/// split that the context waits to write goes by its name.
Status kcar_nk_sync(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CarrierRef& part, std::uint32_t flags);

/// The header of a split container. With it and the parts, the container can be made anew.
Expected<Bytes> kcar_get_nk_header(CSP_CALL_CTX& call, CRYPT_CONTAINER& container);
Status kcar_set_nk_header(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ByteView header);

}  // namespace krsdk::csp
