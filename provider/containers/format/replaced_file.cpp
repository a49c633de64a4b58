#include "provider/containers/format/replaced_file.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/base/byte_order.h"
#include "provider/algorithms/digest.h"
#include "provider/carriers/container/current_params.h"
#include "provider/carriers/reader/files.h"
#include "provider/containers/format/schema/ber.h"
#include "provider/containers/format/sealed_copy.h"

namespace krsdk::csp {
namespace {

/// Follows an image at the start of the file, and then the image's check word.
constexpr SealWord kSealWord = 0x3153454B;  // "KES1"
/// Ends the file, after the copy's length and check word.
constexpr SealWord kCopyWord = 0x3143454B;  // "KEC1"

/// The SEQUENCE with which `image` starts, whole.
std::optional<ByteView> leading_sequence(ByteView image) {
  auto element = ber::take_element(image);
  if (!element || element->tag != ber::Tag::Sequence) {
    return std::nullopt;
  }
  return element->whole;
}

/// What a reader takes, and where it lies.
struct Present {
  SecretBytes image;       ///< Empty where the file holds none.
  std::size_t used = 0;    ///< The bytes at the start that must stay while it is there.
  bool from_copy = false;  ///< A write stopped before the start was whole.
  bool exists = false;
  std::size_t size = 0;  ///< The file's.
};

/// The whole, marked copy that ends a file of `size` bytes, if there is one.
Expected<std::optional<SecretBytes>> copy_at_end(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                 current_params& carrier, ContainerFile file, std::size_t size) {
  if (size < kCopyTrailerSize) {
    return std::optional<SecretBytes>{};
  }
  ASSIGN_OR_RETURN(const FilePiece tail,
                   car_read_file_piece(call, container, carrier, file, size - kCopyTrailerSize, kCopyTrailerSize));
  const ByteView footer = tail.bytes.view();
  const std::size_t length = copy_length(footer, kCopyWord).value_or(0);
  if (length == 0 || length > size - kCopyTrailerSize) {
    return std::optional<SecretBytes>{};
  }
  ASSIGN_OR_RETURN(FilePiece copy,
                   car_read_file_piece(call, container, carrier, file, size - kCopyTrailerSize - length, length));
  const ByteView image = copy.bytes.view();
  if (image.size() != length || !vouches_for(footer, image) ||
      leading_sequence(image).value_or(ByteView{}).size() != image.size()) {
    return std::optional<SecretBytes>{};
  }
  return std::optional{std::move(copy.bytes)};
}

/// The start if it is sealed; else a whole copy at the end; else the start as it is. Only the start, the seal's bytes
/// and, without a seal, the copy's trailer are read.
Expected<Present> find_present(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                               ContainerFile file) {
  auto start = car_read_encoded_file(call, container, carrier, file);
  Present present;
  if (start.status() == ERROR_FILE_NOT_FOUND || start.status() == NTE_BAD_KEYSET ||
      start.status() == SCARD_W_UNSUPPORTED_CARD) {
    // Missing, empty, or a start that is no whole image: the size tells whether a copy can follow.
    const auto piece = car_read_file_piece(call, container, carrier, file, 0, 0);
    if (piece.status() == ERROR_FILE_NOT_FOUND) {
      return present;
    }
    RETURN_IF_FAILED(piece);
    present.exists = true;
    present.size = piece->file_size;
    ASSIGN_OR_RETURN(auto copy, copy_at_end(call, container, carrier, file, present.size));
    if (copy) {
      present.image = std::move(*copy);
      present.from_copy = true;
    } else if (start.status() != ERROR_FILE_NOT_FOUND) {
      return start.status();
    }
    return present;
  }
  RETURN_IF_FAILED(start);
  present.exists = true;
  ASSIGN_OR_RETURN(const FilePiece seal, car_read_file_piece(call, container, carrier, file, start->size(), kSealSize));
  present.size = seal.file_size;
  const ByteView rest = seal.bytes.view();
  if (seals(rest, start->view(), kSealWord)) {
    present.used = start->size() + kSealSize;
    present.image = std::move(*start);
    return present;
  }
  ASSIGN_OR_RETURN(auto copy, copy_at_end(call, container, carrier, file, present.size));
  if (copy) {
    present.image = std::move(*copy);
    present.from_copy = true;
    return present;
  }
  present.used = start->size();
  present.image = std::move(*start);
  return present;
}

Bytes sealed_image(ByteView image) { return concat(image, seal_of(image, kSealWord)); }

Bytes copy_of(ByteView image) { return concat(image, copy_trailer(image, kCopyWord)); }

}  // namespace

Expected<SecretBytes> read_replaced_file(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                         ContainerFile file) {
  if (carrier.kind.has(CarrierKind::WholeWrites)) {
    return car_read_encoded_file(call, container, carrier, file);  // No write is left half done.
  }
  auto present = find_present(call, container, carrier, file);
  if (present.status() == NTE_BAD_KEYSET && file != ContainerFile::Header) {
    return ERROR_FILE_NOT_FOUND;  // Made, and left empty by a write that stopped before it was sized.
  }
  RETURN_IF_FAILED(present);
  if (present->image.empty()) {
    return ERROR_FILE_NOT_FOUND;
  }
  return std::move(present->image);
}

Status replace_file(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, ContainerFile file,
                    ByteView image) {
  if (carrier.kind.has(CarrierKind::WholeWrites) ||
      leading_sequence(image).value_or(ByteView{}).size() != image.size()) {
    // A reader that takes each write whole needs no copy; and readers of an encoding of indefinite length take the
    // whole file, so nothing may follow it.
    return car_file_write(call, container, carrier, file, image);
  }
  const auto write_at = [&](std::size_t offset, ByteView bytes) {
    return car_file_write_at(call, container, carrier, file, offset, bytes);
  };
  auto found = find_present(call, container, carrier, file);
  Present present;
  if (found.ok()) {
    present = std::move(*found);
  } else if (found.status() == NTE_BAD_KEYSET || found.status() == ERROR_FILE_NOT_FOUND ||
             found.status() == SCARD_W_UNSUPPORTED_CARD) {
    // Nothing readable: the whole file is free, and its size is asked again below.
    const auto piece = car_read_file_piece(call, container, carrier, file, 0, 0);
    if (piece.ok()) {
      present.exists = true;
      present.size = piece->file_size;
    } else if (piece.status() != ERROR_FILE_NOT_FOUND) {
      return piece.status();
    }
  } else {
    return found.status();
  }
  const std::size_t size = present.size;
  const bool exists = present.exists;
  if (present.from_copy) {
    // The start is torn, and the next copy may take the place of this one: the start is mended from it first.
    const Bytes mended = sealed_image(present.image.view());
    RETURN_IF_FAILED(write_at(0, mended));
    present.used = mended.size();
  }

  // The copy goes where neither image reaches, at the end of the file, which grows only if it must.
  const Bytes copy = copy_of(image);
  const Bytes start = sealed_image(image);
  const std::size_t at = std::max({present.used, start.size(), size > copy.size() ? size - copy.size() : 0});
  const std::size_t end = at + copy.size();
  RETURN_IF_FAILED(create_file(call, container, carrier, file, exists ? std::optional{size} : std::nullopt, end));
  RETURN_IF_FAILED(write_at(at, copy));
  RETURN_IF_FAILED(write_at(0, start));
  // The start is whole and sealed: the copy's mark goes, so that an older writer's next start is what readers take.
  return write_at(end - sizeof(SealWord), littleEndianBytes(SealWord{0}));
}

}  // namespace krsdk::csp
