#include <fmt/core.h>

#include <krsdk/crypto_errors.h>

namespace krsdk {

CommonCryptoError::CommonCryptoError(std::int32_t rawValue)
    : std::runtime_error{fmt::format("Cipher error: {}", rawValue)}, rawValue_{rawValue} {}

GostCSPError::GostCSPError(std::uint32_t code)
    : std::runtime_error{fmt::format("GostCSP error: 0x{:08x}", code)}, code_{code} {}

}  // namespace krsdk
