#pragma once

#include "provider/containers/format/header_file.h"
#include "provider/containers/load/header_info.h"

// From a parsed header to what it means. Nothing here touches a carrier.

namespace krsdk::csp {

/// Interprets a header of a container on `carrier`, and verifies its MAC or its signature.
Expected<FKCKCRead> analyse_header(const ParsedHeader& parsed, const current_params& carrier);

// The steps that the header of a virtual container shares with any other signed header.

bool is_possible_split(const GostKeyPartInfo& split);

void read_header_attributes(NamedBits attributes, ContainerContent& content);

/// Fills the key slots, the parameter sets and the protection that follows from them.
Status read_key_infos(const std::optional<CspKeyInfo>& primary, const std::optional<CspKeyInfo>& secondary,
                      ContainerContent& content);

/// Verifies the signature of the content's primary key or, where that cannot sign, the digest in its place.
/// `NTE_BAD_KEYSET` for another algorithm than the key calls for, `NTE_BAD_KEY` for a mismatch.
Status check_header_integrity(const ContainerContent& content, ByteView signed_part,
                              const std::optional<AlgorithmIdentifier>& algorithm,
                              const std::optional<BitString>& signature);

}  // namespace krsdk::csp
