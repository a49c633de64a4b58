#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <krsdk/bytes.h>

#include "provider/carriers/container/carrier_ref.h"
#include "provider/support/status.h"

// Writing into the parts of the split key that `carrier` holds. The caller holds the `CarrierLock` of `carrier`.
//
// A share is never overwritten: a part that holds another key in its place gives `NTE_BAD_KEYSET`.

namespace krsdk::csp {

struct CONTAINER_SET_INFO;

/// A plan with new shares that waits, in the context that made it, for its parts to hold them.
struct PendingSplit {
  PendingSplit(std::unique_ptr<CONTAINER_SET_INFO> waiting, const current_params& carrier);
  PendingSplit(const PendingSplit&) = delete;
  PendingSplit& operator=(const PendingSplit&) = delete;
  ~PendingSplit();

  std::unique_ptr<CONTAINER_SET_INFO> plan;
  /// The container that the plan rewrites: it is carried out only over that.
  bool was_new;
  Bytes header_image;
  /// By part index.
  std::vector<bool> written;
};

/// `SetContainer` for a plan with new shares, which go into the parts before the container comes to depend on them.
/// `SCARD_W_WRONG_CHV` unless all the parts are at hand.
///
/// A silent context writes no part: the plan waits for `sync_pending_part`, and the container stays as it is until
/// every part holds its shares. On the virtual reader the shares stay in the open container, for `carrier_sync`.
Status set_split_container(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

/// Writes the shares of the context's waiting plan into `part`, and once all its parts hold theirs, carries out the
/// plan. `SCARD_W_WRONG_CHV` for a part that the plan does not list.
Status sync_pending_part(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                         const CarrierRef& part);

/// Writes the shares with this index, of the signature key and then of the exchange key, into `part`.
Status carrier_sync(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, current_params& part,
                    std::uint32_t index);

}  // namespace krsdk::csp
