#pragma once

#include <variant>

#include "provider/containers/format/header_schema.h"
#include "provider/support/status.h"

// Reading header.key. Nothing here checks its MAC or its signature. A malformed image gives `NTE_BAD_KEYSET`.

namespace krsdk::csp {

struct CSP_CALL_CTX;
struct CRYPT_CONTAINER;
struct current_params;

template <typename Header>
struct Parsed {
  Header header;
  Bytes image;
  Bytes signed_part;  ///< What the MAC or the signature covers, exactly as it stands in the image.
};

using ParsedHeader = Parsed<std::variant<GostKeyContainer, CspKeyHeader>>;

/// Functional carriers know generation 4 only.
enum class HeaderGenerations { All, OnlyFourth };

Expected<ParsedHeader> parse_header_universal(ByteView image, HeaderGenerations accepted = HeaderGenerations::All);
Expected<Parsed<CspVirtualKeyHeader>> parse_virtual_key_header(ByteView image);

Status check_header_correctness(ByteView image, HeaderGenerations accepted);

/// Reads and parses the header of the open container. The carrier's errors pass through.
Expected<ParsedHeader> read_header_universal(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

}  // namespace krsdk::csp
