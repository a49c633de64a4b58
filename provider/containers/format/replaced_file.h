#pragma once

#include <krsdk/secret_bytes.h>

#include "provider/carriers/reader/api/file_api.h"

// header.key and the certificate files: a DER SEQUENCE at the start, which readers take by its encoded length and
// after which they ignore the rest. A card may take a file in many commands, so a rewrite never overwrites the only
// whole image. It first puts a copy of the new image at the end of the file, beyond both images, followed by its
// length, its check word and a mark; then the new image at the start, followed by a seal (a mark and the image's check
// word); and then clears the copy's mark. A reader takes the start when it is sealed or when no marked copy ends the
// file, and the copy otherwise; so a write that stops at any command leaves the old image or the new one. Older readers
// see the start alone, and files from older writers have neither seal nor copy. A reader that takes
// each write whole (`CarrierKind::WholeWrites`) has the file written and read as a bare image, as before; and so does a
// file that cannot grow to hold the sealed image and the copy, as on a card whose files keep their first size. Where
// the reader cannot give a file's length, the file's end is found by reading, so that the copy still ends the file.

namespace krsdk::csp {

struct CSP_CALL_CTX;
struct CRYPT_CONTAINER;
struct current_params;

/// As `car_read_encoded_file`, but the copy is taken where a write stopped before the start was whole.
Expected<SecretBytes> read_replaced_file(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                         ContainerFile file);
/// Makes the room that `replace_file` will take for `image`, so that a full carrier shows before anything is written.
Status reserve_replaced_file(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                             ContainerFile file, ByteView image);
/// Replaces the image, so that a reader finds the old one or the new one whenever the writing stops.
Status replace_file(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, ContainerFile file,
                    ByteView image);
/// Takes the mark off a copy that ends the file, so that once its start is overwritten the file holds no image.
Status unmark_replaced_copy(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                            ContainerFile file);

}  // namespace krsdk::csp
