#pragma once

#include <cstdint>

#include "provider/containers/format/header_schema.h"
#include "provider/support/status.h"

// Building header.key from the write plan that is attached to the carrier object. What cannot be encoded or signed
// gives `NTE_BAD_KEY_STATE`.

namespace krsdk::csp {

struct CONTAINER_SET_INFO;
struct CSP_CALL_CTX;
struct CRYPT_CONTAINER;
struct current_params;

/// The image of header.key in the plan's generation, with its MAC or its signature.
Expected<Bytes> format_header(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

Expected<GostKeyContainer> format_header_version_1_2(const CONTAINER_SET_INFO& plan);
Expected<CspKeyHeader> format_header_version_4(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

/// The signed header of the split key that `carrier` holds, for one of its parts.
Expected<CspVirtualKeyHeader> format_nk2_extension(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                   current_params& carrier, std::uint32_t part_number);

}  // namespace krsdk::csp
