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

enum class PartScan { CacheOnly, ScanCarriers };

/// The header of the virtual container `name`.
Expected<Bytes> vnk_find(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                         Flags<AcquireFlag> flags, std::string_view name, PartScan scan);

/// The names of the user's virtual containers, after a scan of the removable carriers.
Expected<std::vector<std::string>> vnk_enum_open(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                 current_params& carrier);

/// Makes the known header the content of the open container.
Status vnk_load(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);
Status vnk_set(current_params& carrier, Bytes header);
Status vnk_remove(current_params& carrier);

/// Brings the parts and the known header in line with a container that has been rewritten.
Status vnk_synchronize_parts(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

}  // namespace krsdk::csp
