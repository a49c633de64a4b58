#include "provider/containers/format/sealed_copy.h"

#include "platform/base/byte_order.h"
#include "provider/algorithms/digest.h"

namespace krsdk::csp {

Bytes seal_of(ByteView sealed, SealWord mark) {
  return concat(littleEndianBytes(mark), littleEndianBytes(algorithms::crc32(sealed)));
}

bool starts_a_seal(ByteView seal, SealWord mark) {
  return seal.size() >= kSealSize && loadLittleEndian<SealWord>(seal) == mark;
}

bool seals(ByteView seal, ByteView sealed, SealWord mark) {
  return starts_a_seal(seal, mark) &&
         loadLittleEndian<SealWord>(seal.subspan(sizeof(SealWord))) == algorithms::crc32(sealed);
}

Bytes copy_trailer(ByteView copy, SealWord mark) {
  return concat(littleEndianBytes(static_cast<SealWord>(copy.size())), littleEndianBytes(algorithms::crc32(copy)),
                littleEndianBytes(mark));
}

std::optional<std::size_t> copy_length(ByteView trailer, SealWord mark) {
  if (trailer.size() != kCopyTrailerSize || loadLittleEndian<SealWord>(trailer.subspan(2 * sizeof(SealWord))) != mark) {
    return std::nullopt;
  }
  return loadLittleEndian<SealWord>(trailer);
}

bool vouches_for(ByteView trailer, ByteView copy) {
  return trailer.size() == kCopyTrailerSize &&
         loadLittleEndian<SealWord>(trailer.subspan(sizeof(SealWord))) == algorithms::crc32(copy);
}

}  // namespace krsdk::csp
