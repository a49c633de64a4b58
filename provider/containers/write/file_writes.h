#pragma once

#include "provider/containers/write/write_set.h"

// Putting the attached plan onto the carrier. The result is the image of the header that the container has afterwards.

namespace krsdk::csp {

struct PasswordRecord;

/// Writes the files of a container whose keys the provider keeps.
///
/// Files are overwritten in place, so at every moment the header on the carrier must match one complete copy of the key
/// files. The spare copy is therefore written first, then the header, then the copy that the keys came from, each
/// durable before the next is touched:
///
///     interrupted at   header   spare     good copy
///     the spare        old      damaged   old
///     the header       either   new       old
///     the good copy    new      new       damaged
///
/// The header decides which copy loads, so writing it is what makes the change, and nothing after it can fail the
/// change. A new container cannot be found until its name is written, which comes last.
Expected<Bytes> save_exportable_container(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                          const PasswordRecord* password);

/// Writes what a functional carrier keeps beside its keys: a header, or else certificates and extensions.
Expected<Bytes> save_functional_container(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

/// Writes a header that describes no keys, and the name if the container is new.
Status save_header_only(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, ByteView image);

}  // namespace krsdk::csp
