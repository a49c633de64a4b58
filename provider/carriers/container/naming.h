#pragma once

#include <cstdint>
#include <string>

#include "provider/carriers/container/current_params.h"
#include "provider/support/output_buffer.h"

// The names of an open container: as its carrier stores them, and as callers are given them.

namespace krsdk::csp {

enum class NameFormat : std::uint32_t {
  Unique = 0x08,
  FullyQualified = 0x10,
};

/// Reads the names afresh from the carrier, and formats them.
Expected<std::string> get_formatted_carrier_name(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                 current_params& carrier, Flags<NameFormat> format);

/// For any thread.
std::string get_current_reader_name(const current_params& carrier);

/// What tells the medium from all others; empty if the reader reports no such thing.
Expected<std::string> get_unique_number(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

/// Whether a read failed over what the file holds, so that trying again is of no use.
constexpr bool is_damaged_file(Status failure) {
  return failure == NTE_BAD_KEYSET || failure == SCARD_W_UNSUPPORTED_CARD || failure == ERROR_FILE_CORRUPT;
}

/// The name stored in the open folder: that of its name file, else that of its header. `NTE_BAD_KEYSET` for none.
Expected<std::string> get_carrier_name(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

/// The same for `folder`, which becomes the object's folder and is left closed.
Expected<std::string> get_container_name_in_folder(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                   current_params& carrier, const std::string& folder);

/// Whether the container's folder now holds another one: since it was opened, another process may have deleted the
/// container and given the folder to a new one.
bool folder_has_changed_hands(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

/// Whether a search for `pattern` looks into this reader.
bool does_rdr_match(const SearchPattern& pattern, const SUPSYS_CONTEXT& reader);

/// `SCARD_E_CARD_UNSUPPORTED` if the name of the new container does not fit into `folder` of this carrier.
Status check_contname_restrictions(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                   const std::string& folder);

// The getters behind provider parameters. A name that does not exist gives `NTE_BAD_KEY_STATE`.

/// The name is empty on a reader-only context.
Status kcar_get_container_name(const current_params& carrier, const OutputBuffer& output);
Expected<std::string> kcar_get_unique_name(const current_params& carrier);
Status kcar_get_fqcn(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const OutputBuffer& output);
/// `NTE_NOT_SUPPORTED` unless the carrier is removable.
Status make_reader_name_ascii(current_params& carrier, const OutputBuffer& output);

// The names by which one container's header refers to another. They need no `CarrierLock`.

Expected<std::string> enc_get_container_name(const current_params& carrier);
Expected<std::string> enc_get_unique_name(const current_params& carrier);

enum class ReferenceName { AsConfigured, Container, Unique };

Expected<std::string> auth_get_some_name(const current_params& carrier,
                                         ReferenceName kind = ReferenceName::AsConfigured);

/// Whether `name` is the container's unique name or its plain one.
bool auth_compare_name(const current_params& carrier, std::string_view name);

}  // namespace krsdk::csp
