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
  /// The file's. Unknown where the reader cannot give it and nothing has needed it yet.
  std::optional<std::size_t> size;
};

/// The file's size; where the reader could not give it with `piece`, it is found.
Expected<std::size_t> size_of(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                              ContainerFile file, const FilePiece& piece) {
  return piece.file_size ? Expected<std::size_t>{*piece.file_size} : car_file_size(call, container, carrier, file);
}

/// The trailer of a marked copy that ends a file of `size` bytes, if there is one.
Expected<std::optional<FilePiece>> marked_trailer(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                  current_params& carrier, ContainerFile file, std::size_t size) {
  if (size < kCopyTrailerSize) {
    return std::optional<FilePiece>{};
  }
  ASSIGN_OR_RETURN(FilePiece tail,
                   car_read_file_piece(call, container, carrier, file, size - kCopyTrailerSize, kCopyTrailerSize));
  if (!copy_length(tail.bytes.view(), kCopyWord)) {
    return std::optional<FilePiece>{};
  }
  return std::optional{std::move(tail)};
}

/// The whole, marked copy that ends a file of `size` bytes, if there is one.
Expected<std::optional<SecretBytes>> copy_at_end(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                 current_params& carrier, ContainerFile file, std::size_t size) {
  ASSIGN_OR_RETURN(const auto tail, marked_trailer(call, container, carrier, file, size));
  if (!tail) {
    return std::optional<SecretBytes>{};
  }
  const ByteView footer = tail->bytes.view();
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
/// and, without a seal, the copy's trailer are read. A read past the end of the file finds no seal and no copy.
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
    ASSIGN_OR_RETURN(present.size, size_of(call, container, carrier, file, *piece));
    ASSIGN_OR_RETURN(auto copy, copy_at_end(call, container, carrier, file, *present.size));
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
  if (seals(seal.bytes.view(), start->view(), kSealWord)) {
    present.used = start->size() + kSealSize;
    present.image = std::move(*start);
    return present;
  }
  ASSIGN_OR_RETURN(present.size, size_of(call, container, carrier, file, seal));
  ASSIGN_OR_RETURN(auto copy, copy_at_end(call, container, carrier, file, *present.size));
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

/// Whether the file is written as a bare image, as it was before seals and copies.
bool is_written_bare(const current_params& carrier, ByteView image) {
  // A reader that takes each write whole needs no copy; and readers of an encoding of indefinite length take the whole
  // file, so nothing may follow it.
  return carrier.kind.has(CarrierKind::WholeWrites) ||
         leading_sequence(image).value_or(ByteView{}).size() != image.size();
}

/// Where a new image goes beside what the file holds: the copy where neither image reaches, at the end of the file,
/// which grows only if it must.
struct Placement {
  Present present;
  std::size_t size = 0;  ///< The file's, if it exists.
  std::size_t copy_at = 0;
  std::size_t end = 0;  ///< Of the file, with the copy in it.

  std::optional<std::size_t> old_size() const { return present.exists ? std::optional{size} : std::nullopt; }
};

Expected<Placement> place(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, ContainerFile file,
                          ByteView image) {
  auto found = find_present(call, container, carrier, file);
  Placement placement;
  if (found.ok()) {
    placement.present = std::move(*found);
  } else if (found.status() == NTE_BAD_KEYSET || found.status() == ERROR_FILE_NOT_FOUND ||
             found.status() == SCARD_W_UNSUPPORTED_CARD) {
    // Nothing readable: the whole file is free, and its size is asked again below.
    const auto piece = car_read_file_piece(call, container, carrier, file, 0, 0);
    if (piece.ok()) {
      placement.present.exists = true;
      placement.present.size = piece->file_size;
    } else if (piece.status() != ERROR_FILE_NOT_FOUND) {
      return piece.status();
    }
  } else {
    return found.status();
  }
  Present& present = placement.present;
  if (present.exists) {
    // Never the length that a reader which cannot give one assumes: the copy would go near the limit of every file.
    ASSIGN_OR_RETURN(placement.size, present.size ? Expected<std::size_t>{*present.size}
                                                  : car_file_size(call, container, carrier, file));
  }
  // A torn start is mended from the copy before the next copy may take its place.
  const std::size_t used = present.from_copy ? sealed_image(present.image.view()).size() : present.used;
  const std::size_t copy_size = image.size() + kCopyTrailerSize;
  const std::size_t size = placement.size;
  placement.copy_at = std::max({used, image.size() + kSealSize, size > copy_size ? size - copy_size : 0});
  placement.end = placement.copy_at + copy_size;
  return placement;
}

/// Takes the mark off a copy that ends the file, so that the start alone counts.
Status unmark_copy(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, ContainerFile file,
                   std::size_t size) {
  ASSIGN_OR_RETURN(const auto marked, marked_trailer(call, container, carrier, file, size));
  return marked ? car_file_write_at(call, container, carrier, file, size - sizeof(SealWord),
                                    littleEndianBytes(SealWord{0}))
                : Status{};
}

/// The form of a file that cannot hold a sealed image and its copy: the image alone at the start, as before there were
/// seals. A write that stops part-way leaves neither image. `limit` is where a write past the end of the file was
/// refused.
Status write_bare(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, ContainerFile file,
                  const Placement& placement, ByteView image, std::optional<std::size_t> limit) {
  RETURN_IF_FAILED(fits_within(limit, image.size()));
  RETURN_IF_FAILED(create_file(call, container, carrier, file, placement.old_size(), image.size()));
  if (placement.present.exists) {
    // A marked copy would be taken in place of the new start.
    RETURN_IF_FAILED(unmark_copy(call, container, carrier, file, placement.size));
  }
  return car_file_write(call, container, carrier, file, image);
}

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

Status reserve_replaced_file(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                             ContainerFile file, ByteView image) {
  if (is_written_bare(carrier, image)) {
    return create_file(call, container, carrier, file, std::nullopt, image.size());
  }
  ASSIGN_OR_RETURN(const Placement placement, place(call, container, carrier, file, image));
  const Status room = create_file(call, container, carrier, file, placement.old_size(), placement.end);
  return is_out_of_room(room) ? create_file(call, container, carrier, file, placement.old_size(), image.size()) : room;
}

Status replace_file(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, ContainerFile file,
                    ByteView image) {
  if (is_written_bare(carrier, image)) {
    return car_file_write(call, container, carrier, file, image);
  }
  const auto write_at = [&](std::size_t offset, ByteView bytes) {
    return car_file_write_at(call, container, carrier, file, offset, bytes);
  };
  ASSIGN_OR_RETURN(const Placement placement, place(call, container, carrier, file, image));
  const Present& present = placement.present;
  const Status room = create_file(call, container, carrier, file, placement.old_size(), placement.end);
  if (is_out_of_room(room)) {
    // The file cannot grow, as on a card whose files keep their first size, and what an older writer could write
    // there must still be written.
    return write_bare(call, container, carrier, file, placement, image, std::nullopt);
  }
  RETURN_IF_FAILED(room);
  if (present.from_copy) {
    RETURN_IF_FAILED(write_at(0, sealed_image(present.image.view())));
  }
  if (const Status copied = write_at(placement.copy_at, copy_of(image)); copied.failed()) {
    // Where the reader cannot give the file's length, the file shows that it cannot grow only when a write passes its
    // end. The copy lies beyond both images, so they are as they were.
    const bool grows = placement.end > placement.size;
    return grows && is_out_of_room(copied)
               ? write_bare(call, container, carrier, file, placement, image, placement.size)
               : copied;
  }
  RETURN_IF_FAILED(write_at(0, sealed_image(image)));
  // The start is whole and sealed: the copy's mark goes, so that an older writer's next start is what readers take.
  return write_at(placement.end - sizeof(SealWord), littleEndianBytes(SealWord{0}));
}

Status unmark_replaced_copy(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                            ContainerFile file) {
  if (carrier.kind.has(CarrierKind::WholeWrites)) {
    return {};
  }
  const auto size = car_file_size(call, container, carrier, file);
  if (size.status() == ERROR_FILE_NOT_FOUND) {
    return {};
  }
  RETURN_IF_FAILED(size);
  return unmark_copy(call, container, carrier, file, *size);
}

}  // namespace krsdk::csp
