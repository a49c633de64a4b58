#include "provider/containers/format/extensions_file.h"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/base/byte_order.h"
#include "provider/algorithms/digest.h"
#include "provider/carriers/reader/files.h"
#include "provider/containers/format/header_schema.h"
#include "provider/containers/format/sealed_copy.h"

namespace krsdk::csp {
namespace {

using Count = std::uint32_t;

/// Follows the terminator of the last identifier, and then the check word of all the bytes before it.
constexpr SealWord kSealWord = 0x3153584B;  // "KXS1"
/// Ends the file, after the copy's length and check word.
constexpr SealWord kCopyWord = 0x3143584B;  // "KXC1"
/// A zero count, so that records read before the copy end where it starts; the copy; its length, check and word.
constexpr std::size_t kCopyOverhead = sizeof(Count) + kCopyTrailerSize;

Bytes counted(ByteView bytes) { return concat(littleEndianBytes(static_cast<Count>(bytes.size())), bytes); }

Expected<ByteView> take_counted(ByteView& input) {
  if (input.size() < sizeof(Count)) {
    return NTE_BAD_KEYSET;
  }
  const std::size_t count = loadLittleEndian<Count>(input);
  const ByteView rest = input.subspan(sizeof(Count));
  if (count > rest.size()) {
    return NTE_BAD_KEYSET;
  }
  input = rest.subspan(count);
  return rest.first(count);
}

/// What a record holds up to its identifier's terminator.
Bytes record_content(const Extension& extension) {
  constexpr std::array<std::uint8_t, 1> kNotCritical{};
  constexpr std::array<std::uint8_t, 1> kTerminator{};
  return concat(kNotCritical, counted(extension.value), asBytes(extension.oid), kTerminator);
}

struct ParsedRecord {
  Extension extension;
  ByteView padding;  ///< After the terminator.
};

Expected<ParsedRecord> parse_record(ByteView record) {
  if (record.empty()) {
    return NTE_BAD_KEYSET;
  }
  ByteView rest = record.subspan(1);
  ASSIGN_OR_RETURN(const ByteView value, take_counted(rest));
  const std::string_view text = asText(rest);
  const std::size_t terminator = text.find('\0');
  if (terminator == std::string_view::npos) {
    return NTE_BAD_KEYSET;
  }
  const ObjectIdentifier oid{text.substr(0, terminator)};
  if (!der_encode(oid)) {
    return NTE_BAD_KEYSET;
  }
  return ParsedRecord{{oid, record.front() != 0, toBytes(value)}, rest.subspan(terminator + 1)};
}

enum class Seal { None, Whole, Broken };

struct Records {
  Extensions extensions;
  std::size_t end = 0;
  Seal seal = Seal::None;
};

Records sealed_at(const Records& records, ByteView image, std::size_t at) {
  const bool whole = seals(image.subspan(at), image.first(at), kSealWord);
  return {records.extensions, at + kSealSize, whole ? Seal::Whole : Seal::Broken};
}

/// The records from the start, up to a seal, a zero count or the end.
Expected<Records> walk_records(ByteView image) {
  Records records;
  while (records.end < image.size()) {
    ByteView rest = image.subspan(records.end);
    if (rest.size() >= sizeof(Count) && loadLittleEndian<Count>(rest) == 0) {
      break;
    }
    ASSIGN_OR_RETURN(const ByteView record, take_counted(rest));
    ASSIGN_OR_RETURN(ParsedRecord parsed, parse_record(record));
    records.extensions.push_back(std::move(parsed.extension));
    if (starts_a_seal(parsed.padding, kSealWord)) {
      return sealed_at(records, image, static_cast<std::size_t>(parsed.padding.data() - image.data()));
    }
    records.end = static_cast<std::size_t>(rest.data() - image.data());
  }
  return records;
}

/// The list of a copy whole and unchanged at the end of the image, if there is one.
std::optional<Extensions> copy_at_end(ByteView image) {
  if (image.size() < kCopyOverhead) {
    return std::nullopt;
  }
  const ByteView footer = image.last(kCopyTrailerSize);
  const auto length = copy_length(footer, kCopyWord);
  if (!length || *length > image.size() - kCopyOverhead) {
    return std::nullopt;
  }
  const ByteView copy = image.subspan(image.size() - footer.size() - *length, *length);
  if (!vouches_for(footer, copy)) {
    return std::nullopt;
  }
  const auto records = walk_records(copy);
  if (records.failed() || records->seal != Seal::None || records->end != copy.size() || records->extensions.empty()) {
    return std::nullopt;
  }
  return records->extensions;
}

Bytes copy_of(const Extensions& extensions) {
  const Bytes records = format_extensions(extensions);
  return concat(littleEndianBytes(Count{0}), records, copy_trailer(records, kCopyWord));
}

std::size_t sealed_size(const Extensions& extensions) {
  return extensions.empty() ? 0 : format_extensions(extensions).size() + kSealSize;
}

/// The records, the last of which reaches to `end`, which is no nearer than their own end. Not empty.
Bytes records_to(const Extensions& extensions, std::size_t end) {
  Bytes image = format_extensions({extensions.begin(), extensions.end() - 1});
  const Bytes last = record_content(extensions.back());
  append(image, littleEndianBytes(static_cast<Count>(end - image.size() - sizeof(Count))));
  append(image, last);
  return image;
}

/// The records, the last of which reaches to `end` and is sealed. Not empty.
Bytes sealed_records(const Extensions& extensions, std::size_t end) {
  Bytes image = records_to(extensions, end);
  append(image, seal_of(image, kSealWord));
  return image;
}

/// The records as older writers left them, covering a file of `size` bytes whole: zeros follow the last terminator.
Bytes older_records(const Extensions& extensions, std::size_t size) {
  const std::size_t end = std::max(size, format_extensions(extensions).size());
  Bytes image = records_to(extensions, end);
  image.resize(end);
  return image;
}

bool ends_with_a_marked_copy(ByteView image) {
  return image.size() >= kCopyTrailerSize && copy_length(image.last(kCopyTrailerSize), kCopyWord).has_value();
}

}  // namespace

Bytes format_extensions(const Extensions& extensions) {
  Bytes image;
  for (const Extension& extension : extensions) {
    append(image, counted(record_content(extension)));
  }
  return image;
}

Expected<ExtensionsImage> parse_extensions_image(ByteView image) {
  const auto records = walk_records(image);
  if (records.ok() && records->seal == Seal::Whole) {
    return ExtensionsImage{records->extensions, records->end};
  }
  if (auto copy = copy_at_end(image)) {
    return ExtensionsImage{*std::move(copy), image.size(), true};
  }
  RETURN_IF_FAILED(records);
  if (records->seal == Seal::Broken) {
    return NTE_BAD_KEYSET;
  }
  return ExtensionsImage{records->extensions, records->end};
}

Expected<Extensions> parse_extensions(ByteView image) {
  ASSIGN_OR_RETURN(ExtensionsImage parsed, parse_extensions_image(image));
  return std::move(parsed.extensions);
}

Expected<Extensions> read_extensions(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  const auto image = car_read_linear_file(call, container, carrier, ContainerFile::Extensions);
  if (image.status() == NTE_BAD_KEYSET) {  // The file is empty.
    return Extensions{};
  }
  RETURN_IF_FAILED(image);
  return parse_extensions(image->view());
}

Status write_extensions(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                        const Extensions& extensions) {
  constexpr ContainerFile kFile = ContainerFile::Extensions;
  const auto write_at = [&](std::size_t offset, ByteView bytes) {
    return car_file_write_at(call, container, carrier, kFile, offset, bytes);
  };
  const auto remove = [&] {
    const Status removed = car_file_unlink(call, container, carrier, kFile);
    return removed == ERROR_FILE_NOT_FOUND ? Status{} : removed;
  };
  if (extensions.empty()) {
    return remove();
  }

  const auto image = car_read_linear_file(call, container, carrier, kFile);
  const bool exists = image.status() != ERROR_FILE_NOT_FOUND;
  if (exists && image.status() != NTE_BAD_KEYSET) {
    RETURN_IF_FAILED(image);
  }
  const std::size_t size = image.ok() ? image->size() : 0;
  ExtensionsImage present;
  if (image.ok()) {
    ASSIGN_OR_RETURN(present, parse_extensions_image(image->view()));
  }
  if (present.from_copy) {
    // A write stopped before its records were whole, and the next copy takes the place of this one: the records are
    // finished first, in the room before the copy that the write made for them.
    if (sealed_size(present.extensions) + copy_of(present.extensions).size() > size) {
      return NTE_BAD_KEYSET;
    }
    RETURN_IF_FAILED(write_at(0, sealed_records(present.extensions, size)));
    present.used = sealed_size(present.extensions);
  }

  const std::optional<std::size_t> old_size = exists ? std::optional{size} : std::nullopt;
  // A file that cannot hold the sealed records and the copy, as on a card whose files keep their first size, takes the
  // records alone, as older writers wrote them; a write of them that stops part-way leaves neither list. `limit` is
  // where a write past the end of the file was refused.
  const auto write_older = [&](std::optional<std::size_t> limit) -> Status {
    const Bytes records = older_records(extensions, size);
    RETURN_IF_FAILED(fits_within(limit, records.size()));
    RETURN_IF_FAILED(create_file(call, container, carrier, kFile, old_size, records.size()));
    if (image.ok() && ends_with_a_marked_copy(image->view())) {
      // The records alone are unsealed, and a marked copy would be taken in their place.
      RETURN_IF_FAILED(write_at(size - sizeof(SealWord), littleEndianBytes(SealWord{0})));
    }
    const Status written = write_at(0, records);
    if (written.failed()) {
      static_cast<void>(present.extensions.empty() ? remove() : write_at(0, older_records(present.extensions, size)));
    }
    return written;
  };

  // The copy goes where neither list's records reach, at the end of the file, which grows only if it must.
  const Bytes copy = copy_of(extensions);
  const std::size_t start = std::max({present.used, sealed_size(extensions), sealed_size(present.extensions),
                                      size > copy.size() ? size - copy.size() : 0});
  const std::size_t end = start + copy.size();
  const Status room = create_file(call, container, carrier, kFile, old_size, end);
  if (is_out_of_room(room)) {
    return write_older(std::nullopt);
  }
  RETURN_IF_FAILED(room);
  if (const Status copied = write_at(start, copy); copied.failed()) {
    // Where the reader cannot give the file's length, the file shows that it cannot grow only when a write passes its
    // end. The copy lies beyond both lists' records, so they are as they were.
    return end > size && is_out_of_room(copied) ? write_older(size) : copied;
  }
  const Status written = write_at(0, sealed_records(extensions, end));
  if (written.failed()) {
    // Sealed records of the old list make it the one that readers take again.
    static_cast<void>(present.extensions.empty() ? remove() : write_at(0, sealed_records(present.extensions, end)));
  }
  return written;
}

}  // namespace krsdk::csp
