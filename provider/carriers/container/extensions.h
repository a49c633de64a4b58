#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "provider/carriers/container/carrier_ref.h"
#include "provider/support/asn1_values.h"
#include "provider/support/output_buffer.h"

// The extensions in a container's header. The `kcar_` functions take the `CarrierLock`.

namespace krsdk::csp {

struct ExtensionChange {
  std::string oid;
  std::optional<Bytes> value;  ///< Nothing deletes the extension.
};

/// Gives the value to store, or nothing to delete, from the present extension (null if there is none) and the change.
using ExtensionUpdate = std::function<Expected<std::optional<Bytes>>(const Extension* present, const ExtensionChange&)>;

/// Stores the value of the change as it is.
Expected<std::optional<Bytes>> no_update_extensions_callback(const Extension* present, const ExtensionChange& change);

/// Applies the changes in order. An extension that is set moves to the end.
Expected<Extensions> AddExtensionToList(Extensions extensions, std::span<const ExtensionChange> changes,
                                        const ExtensionUpdate& update = no_update_extensions_callback);

/// Rewrites the container with the changes.
Status ins_kcar_set_extension_ex(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                 std::span<const ExtensionChange> changes,
                                 const ExtensionUpdate& update = no_update_extensions_callback);

// The same for the context's container.
Status kcar_set_extension(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::span<const ExtensionChange> changes);
Status kcar_update_extension(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::span<const ExtensionChange> changes,
                             const ExtensionUpdate& update);

/// A walk over the extensions that a container had when the walk began.
struct ExtensionEnumeration {
  Extensions extensions;
  std::size_t next = 0;
  std::size_t longest_value = 0;
  std::size_t longest_oid = 0;
};

/// Empty for a container that is not on its carrier yet.
Expected<ExtensionEnumeration> kcar_enum_extensions_open(CSP_CALL_CTX& call, CRYPT_CONTAINER& container);

/// Gives the next identifier, and moves on once its value has been written. `ERROR_NO_MORE_ITEMS` at the end.
Expected<std::string> kcar_enum_extensions_next(ExtensionEnumeration& enumeration, const OutputBuffer& value);

}  // namespace krsdk::csp
