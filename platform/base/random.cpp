#include "platform/base/random.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace krsdk {

void fillRandom(MutableByteView bytes) {
  while (!bytes.empty()) {
    const ssize_t count = TEMP_FAILURE_RETRY(::getrandom(bytes.data(), bytes.size(), 0));
    if (count < 0) {
      throw std::system_error{errno, std::generic_category(), "getrandom"};
    }
    bytes = bytes.subspan(count);
  }
}

Bytes randomBytes(std::size_t count) {
  Bytes bytes(count);
  fillRandom(bytes);
  return bytes;
}

SecretBytes randomSecret(std::size_t count) {
  SecretBytes secret(count);
  fillRandom(secret.mutableView());
  return secret;
}

std::string makeUUID() {
  Bytes bytes = randomBytes(16);
  bytes[6] = (bytes[6] & 0x0F) | 0x40;  // The version and the variant, RFC 4122 section 4.4.
  bytes[8] = (bytes[8] & 0x3F) | 0x80;
  const auto group = [&](std::size_t from, std::size_t to) { return fmt::join(&bytes[from], bytes.data() + to, ""); };
  return fmt::format("{:02X}-{:02X}-{:02X}-{:02X}-{:02X}", group(0, 4), group(4, 6), group(6, 8), group(8, 10),
                     group(10, 16));
}

}  // namespace krsdk
