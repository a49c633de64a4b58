#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include <krsdk/bytes.h>

// A file that a carrier may take in many commands is rewritten so that any command may be the last: a copy of the new
// content goes to the end of the file first, followed by a trailer (its length, its check word and a mark); then the
// content goes to the start, followed by a seal (a mark and the check word of what it follows). A reader believes the
// start when it is sealed, and a whole copy otherwise. Every word is 32 bits, little-endian; the check word is a
// CRC-32.

namespace krsdk::csp {

using SealWord = std::uint32_t;

inline constexpr std::size_t kSealSize = 2 * sizeof(SealWord);
inline constexpr std::size_t kCopyTrailerSize = 3 * sizeof(SealWord);

/// The seal that follows `sealed`.
Bytes seal_of(ByteView sealed, SealWord mark);
/// Whether `seal`, of at least `kSealSize` bytes, carries `mark`.
bool starts_a_seal(ByteView seal, SealWord mark);
/// Whether `seal` carries `mark` and the check word of `sealed`.
bool seals(ByteView seal, ByteView sealed, SealWord mark);

/// The trailer that follows `copy`.
Bytes copy_trailer(ByteView copy, SealWord mark);
/// The length of the copy that `trailer`, of `kCopyTrailerSize` bytes, follows, if it carries `mark`.
std::optional<std::size_t> copy_length(ByteView trailer, SealWord mark);
/// Whether `trailer` carries the check word of `copy`.
bool vouches_for(ByteView trailer, ByteView copy);

}  // namespace krsdk::csp
