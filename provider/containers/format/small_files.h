#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <krsdk/csp/reader_module.h>

#include "provider/support/asn1_values.h"
#include "provider/support/status.h"

// name.key and def.key. The carrier's errors pass through; a missing file is `ERROR_FILE_NOT_FOUND`.

namespace krsdk::csp {

struct CSP_CALL_CTX;
struct CRYPT_CONTAINER;
struct current_params;

/// Of a file in the open folder. Nothing if there is no such file.
Expected<std::optional<std::size_t>> file_length(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                 current_params& carrier, ContainerFile file);

/// The image of name.key. `NTE_BAD_KEY_STATE` for no name, or one of more than 440 bytes.
Expected<Bytes> format_name(std::string_view container_name);
/// The container name in the open folder. `NTE_BAD_KEYSET` for a malformed file.
Expected<std::string> read_name(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

/// Names the carrier's default container. `NTE_BAD_KEY_STATE` unless the name has 1 to 64 characters.
Status write_default(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, std::string_view name);
/// `NTE_BAD_KEY_STATE` for a malformed file, or a name that is not ASCII.
Expected<std::string> read_default(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

}  // namespace krsdk::csp
