#pragma once

#include <krsdk/secret_bytes.h>

namespace krsdk {

/// Reads hexadecimal digits two at a time and skips everything else. A digit left over at the end of a run is a byte
/// of its own: "abc" gives ab 0c. Nothing if there is no digit.
std::optional<Bytes> dataFromHexString(std::string_view text);

/// `hexString` for a secret, whose text is one too.
SecretBytes secretHexString(const SecretBytes& secret);

/// Bytes that are all zero are kept whole.
Bytes droppingLeadingZeroBytes(ByteView bytes);

}  // namespace krsdk
