#pragma once

#include "provider/support/asn1_values.h"
#include "provider/support/status.h"

// extensions.key: records that each hold the critical flag, the value as counted bytes and the identifier as
// zero-terminated text, in counted bytes (counts are 32 bits, little-endian). Readers take what a record holds after
// the identifier's terminator for padding.
//
// A card may take a file in many commands, so a rewrite never overwrites the only whole list. It first puts a copy of
// the new list at the end of the file, sealed by its length and check word, and then the new records at its start,
// whose last one reaches to the end of the file and carries a seal of the records right after its terminator. A reader
// takes the records when they are sealed or come from an older writer, and the copy when the records are not sealed;
// so a write that stops at any command leaves the old list or the new one. Older readers see the records alone. A file
// that cannot grow to hold the sealed records and the copy, as on a card whose files keep their first size, gets the
// records alone, the last reaching to its end, as older writers left them; its copy's mark is cleared first.

namespace krsdk::csp {

struct CSP_CALL_CTX;
struct CRYPT_CONTAINER;
struct current_params;

/// The records of the list, each as long as what it holds, and nothing marked critical.
Bytes format_extensions(const Extensions& extensions);

/// What the file holds, and where.
struct ExtensionsImage {
  Extensions extensions;
  /// The bytes at its start that must stay as they are while the list is there: its records and their seal.
  std::size_t used = 0;
  /// The list is the copy's: the write that put it there stopped before its records were whole.
  bool from_copy = false;
};

/// `NTE_BAD_KEYSET` for a malformed image, or an identifier that is not dotted text. Zeros where a record would start
/// are room that a writer made, which ends the records; in a file that starts with them there is no list yet.
Expected<ExtensionsImage> parse_extensions_image(ByteView image);
Expected<Extensions> parse_extensions(ByteView image);

/// The list of the open container. Empty if the file is missing or empty.
Expected<Extensions> read_extensions(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);
/// Replaces the list, so that a reader finds the old one or the new one whenever the writing stops; a file that cannot
/// grow to hold both takes the new records alone, and `NTE_TOKEN_KEYSET_STORAGE_FULL` where they do not fit. An empty
/// list removes the file. A file that cannot be read is left as it is, and its error given.
Status write_extensions(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                        const Extensions& extensions);

}  // namespace krsdk::csp
