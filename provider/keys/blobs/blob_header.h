#pragma once

#include <cstdint>
#include <initializer_list>

#include <krsdk/bytes.h>
#include <krsdk/csp/algorithms.h>
#include <krsdk/csp/constants.h>

// Every number in a key blob is little-endian.

namespace krsdk::csp {

/// The start of every blob.
struct BLOBHEADER {
  std::uint8_t type = 0;
  std::uint8_t version = kGostBlobVersion;
  /// The length of a generic secret.
  std::uint16_t reserved = 0;
  /// Of the key in the blob.
  ALG_ID algorithm = 0;
};

/// A blob of this version has no magic word after its header, so its contents start four bytes earlier.
inline constexpr std::uint8_t kBlobVersionWithoutMagic = 0x00;
/// Every version that an imported blob may have; any other is refused before its type is looked at.
inline constexpr std::initializer_list<std::uint32_t> kImportedBlobVersions{kBlobVersionWithoutMagic, 0x01, 0x02,
                                                                            kGostBlobVersion, 0x21};

/// The header, the magic, and a word that depends on the type: how every GOST blob starts.
inline constexpr std::size_t kGostBlobHeaderSize = sizeof(BLOBHEADER) + 2 * sizeof(std::uint32_t);

/// Takes a blob apart from the front. Reading past the end gives zeros and empty views, and is remembered.
class BlobReader {
 public:
  explicit BlobReader(ByteView blob) : rest_{blob} {}

  BLOBHEADER header();
  std::uint32_t word();
  ByteView bytes(std::size_t size);

  ByteView rest() const { return rest_; }
  bool overran() const { return overran_; }

 private:
  ByteView rest_;
  bool overran_ = false;
};

void append_words(Bytes& blob, std::initializer_list<std::uint32_t> words);

/// The header, and the words that follow it.
Bytes start_blob(const BLOBHEADER& header, std::initializer_list<std::uint32_t> words);

}  // namespace krsdk::csp
