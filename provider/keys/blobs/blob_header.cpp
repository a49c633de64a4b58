#include "provider/keys/blobs/blob_header.h"

#include "platform/base/byte_order.h"
#include "provider/support/output_buffer.h"

namespace krsdk::csp {

static_assert(std::has_unique_object_representations_v<BLOBHEADER>, "The header is copied as it lies in memory");

BLOBHEADER BlobReader::header() {
  const ByteView field = bytes(sizeof(BLOBHEADER));
  return std::bit_cast<BLOBHEADER>(field.empty() ? 0 : loadLittleEndian<std::uint64_t>(field));
}

std::uint32_t BlobReader::word() {
  const ByteView field = bytes(sizeof(std::uint32_t));
  return field.empty() ? 0 : loadLittleEndian<std::uint32_t>(field);
}

ByteView BlobReader::bytes(std::size_t size) {
  if (size > rest_.size()) {
    overran_ = true;
    return rest_ = {};
  }
  return std::exchange(rest_, rest_.subspan(size)).first(size);
}

void append_words(Bytes& blob, std::initializer_list<std::uint32_t> words) {
  for (const std::uint32_t word : words) {
    append(blob, littleEndianBytes(word));
  }
}

Bytes start_blob(const BLOBHEADER& header, std::initializer_list<std::uint32_t> words) {
  Bytes blob = toBytes(object_bytes(header));
  append_words(blob, words);
  return blob;
}

}  // namespace krsdk::csp
