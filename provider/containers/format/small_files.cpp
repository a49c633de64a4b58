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

}  // namespace krsdk::csp
