#pragma once

#include <krsdk/secret_bytes.h>

// Randomness from the operating system. Throws `std::system_error` if there is none.

namespace krsdk {

void fillRandom(MutableByteView bytes);
Bytes randomBytes(std::size_t count);
SecretBytes randomSecret(std::size_t count);

/// A version-4 UUID in upper case: "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
std::string makeUUID();

}  // namespace krsdk
