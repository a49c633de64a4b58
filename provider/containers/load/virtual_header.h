#pragma once

#include "provider/containers/load/header_info.h"

// The header of a virtual container, which each of its parts carries as an extension.

namespace krsdk::csp {

struct CRYPT_CONTAINER;
struct current_params;

struct VirtualKeyHeader {
  FKCKCRead info;                 ///< With the container's name, its split and its identifier.
  std::uint32_t part_number = 0;  ///< Of the part that it was written for.
};

/// Interprets and verifies an image. `NTE_BAD_KEYSET` if it is malformed, `NTE_BAD_KEY` if it has been altered.
Expected<VirtualKeyHeader> make_and_check_nk2_virtual_key(ByteView image);

/// Makes the image the content of the open container, if it is sound and bears its name. Runs under a `CarrierLock`.
Status nk2_make_header(const CRYPT_CONTAINER& container, current_params& carrier, ByteView image);

}  // namespace krsdk::csp
