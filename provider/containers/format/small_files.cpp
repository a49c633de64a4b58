#include "provider/containers/format/small_files.h"

#include <algorithm>

#include "platform/base/byte_order.h"
#include "provider/carriers/reader/files.h"
#include "provider/containers/format/header_schema.h"

namespace krsdk::csp {
namespace {

/// What fits the 448 bytes that a carrier sets aside for name.key.
constexpr std::size_t kMaxStoredNameSize = 440;
/// The longest name that the provider hands out at all.
constexpr std::size_t kMaxNameSize = 4096;

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(asBytes(text), [](std::uint8_t byte) { return byte < 0x80; });
}

// A record of extensions.key is counted bytes that hold: the critical flag, the value as counted bytes, and the
// identifier as zero-terminated text. A count is 32 bits, little-endian.

Bytes counted(ByteView bytes) { return concat(littleEndianBytes(static_cast<std::uint32_t>(bytes.size())), bytes); }

Expected<ByteView> take_counted(ByteView& input) {
  if (input.size() < sizeof(std::uint32_t)) {
    return NTE_BAD_KEYSET;
  }
  const std::size_t count = loadLittleEndian<std::uint32_t>(input);
  const ByteView rest = input.subspan(sizeof(std::uint32_t));
  if (count > rest.size()) {
    return NTE_BAD_KEYSET;
  }
  input = rest.subspan(count);
  return rest.first(count);
}

Expected<Extension> parse_extension(ByteView record) {
  if (record.empty()) {
    return NTE_BAD_KEYSET;
  }
  ByteView rest = record.subspan(1);
  ASSIGN_OR_RETURN(const ByteView value, take_counted(rest));
  const std::string_view text = asText(rest);
  const std::size_t terminator = text.find('\0');
  const ObjectIdentifier oid{text.substr(0, terminator)};
  if (terminator == std::string_view::npos || !der_encode(oid)) {
    return NTE_BAD_KEYSET;
  }
  return Extension{oid, record.front() != 0, toBytes(value)};
}

}  // namespace

Expected<std::optional<std::size_t>> file_length(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                 current_params& carrier, ContainerFile file) {
  const Status opened = car_file_open(call, container, carrier, OpenMode::Read, file);
  if (opened == ERROR_FILE_NOT_FOUND) {
    return std::nullopt;
  }
  RETURN_IF_FAILED(opened);
  const auto length = car_file_length(call, container, carrier);
  const Status closed = car_file_close(call, container, carrier);
  RETURN_IF_FAILED(length);
  RETURN_IF_FAILED(closed);
  return *length;
}

Expected<Bytes> format_name(std::string_view container_name) {
  if (container_name.size() > kMaxNameSize) {
    return NTE_FAIL;
  }
  if (container_name.empty() || container_name.size() > kMaxStoredNameSize) {
    return NTE_BAD_KEY_STATE;
  }
  return encode_for_container(GostKeyContainerName{std::string{container_name}});
}

Expected<std::string> read_name(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  ASSIGN_OR_RETURN(const SecretBytes image, car_read_encoded_file(call, container, carrier, ContainerFile::Name));
  const auto name = der_decode<GostKeyContainerName>(image.view());
  if (!name) {
    return NTE_BAD_KEYSET;
  }
  return name->container_name;
}

Status write_default(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, std::string_view name) {
  ASSIGN_OR_RETURN(const auto old_length, file_length(call, container, carrier, ContainerFile::Default));
  ASSIGN_OR_RETURN(const Bytes image, encode_for_container(GostPrivateDefaultContainer{std::string{name}}));
  RETURN_IF_FAILED(create_file(call, container, carrier, ContainerFile::Default, old_length, image.size()));
  return car_file_write(call, container, carrier, ContainerFile::Default, image);
}

Expected<std::string> read_default(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  ASSIGN_OR_RETURN(const SecretBytes image, car_read_encoded_file(call, container, carrier, ContainerFile::Default));
  const auto record = der_decode<GostPrivateDefaultContainer>(image.view());
  if (!record || !is_ascii(record->name)) {
    return NTE_BAD_KEY_STATE;
  }
  return record->name;
}

Bytes format_extensions(const Extensions& extensions, std::size_t min_size) {
  constexpr std::array<std::uint8_t, 1> kNotCritical{};
  constexpr std::array<std::uint8_t, 1> kTerminator{};
  Bytes image;
  for (const Extension& extension : extensions) {
    Bytes record = concat(kNotCritical, counted(extension.value), asBytes(extension.oid), kTerminator);
    if (&extension == &extensions.back()) {
      const std::size_t so_far = image.size() + sizeof(std::uint32_t) + record.size();
      record.resize(record.size() + (min_size > so_far ? min_size - so_far : 0));
    }
    append(image, counted(record));
  }
  return image;
}

Expected<Extensions> parse_extensions(ByteView image) {
  Extensions extensions;
  while (!image.empty()) {
    ASSIGN_OR_RETURN(const ByteView record, take_counted(image));
    ASSIGN_OR_RETURN(Extension extension, parse_extension(record));
    extensions.push_back(std::move(extension));
  }
  return extensions;
}

Expected<Extensions> read_extensions(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  const auto image = car_read_linear_file(call, container, carrier, ContainerFile::Extensions);
  if (image.status() == NTE_BAD_KEYSET) {  // The file is empty.
    return Extensions{};
  }
  RETURN_IF_FAILED(image);
  return parse_extensions(image->view());
}

}  // namespace krsdk::csp
