#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <krsdk/bytes.h>

#include "provider/carriers/container/carrier_ref.h"
#include "provider/core/container.h"

// The containers of the virtual split-key reader, which have no files: their parts carry their header. In each
// function `carrier` stands on that reader. `ERROR_FILE_NOT_FOUND` is a container that is not known.

namespace krsdk::csp {

struct PartIdentity {
  Bytes identifier;  ///< Drawn anew for each split of a virtual container.
  std::uint32_t index = 0;
};

/// What the header that `part` carries says of it. `NTE_BAD_KEYSET` if it has none, or an index beyond the last part.
Expected<PartIdentity> vnk_get_nk2_identifier_and_index_from_part(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                                  current_params& part);
Expected<Bytes> vnk_get_nk2_identifier_from_part(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& part);

enum class PartScan { CacheOnly, ScanCarriers };

/// The header of the virtual container `name`.
Expected<Bytes> vnk_find(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                         Flags<AcquireFlag> flags, std::string_view name, PartScan scan);

/// The names of the user's virtual containers, after a scan of the removable carriers.
Expected<std::vector<std::string>> vnk_enum_open(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                 current_params& carrier);

/// Makes the known header the content of the open container.
Status vnk_load(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);
void vnk_set(current_params& carrier, Bytes header);
/// Deletes every part on the removable carriers of the loaded container: those of its present split, and those of an
/// earlier one, which hold shares of the same keys. The parts of another container of the same name stay.
/// `SCARD_W_WRONG_CHV`, and nothing deleted, unless each part of the present split is at hand.
Status vnk_delete_parts(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);
/// Forgets the container. Its parts stay, and the next scan finds it again while any of them is there.
Status vnk_remove(current_params& carrier);

/// Brings the parts at hand and the known header in line with a container that has been rewritten.
Status vnk_synchronize_parts(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

}  // namespace krsdk::csp
