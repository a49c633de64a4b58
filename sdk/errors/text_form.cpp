#include "sdk/errors/text_form.h"

#include <fmt/format.h>

#include <krsdk/crypto_errors.h>
#include <krsdk/error.h>

namespace krsdk {

std::string textForm(const std::exception& error) {
  if (const auto* sdkError = dynamic_cast<const KRError*>(&error)) {
    return fmt::format("KRError(code: {})", static_cast<int>(sdkError->code()));
  }
  if (const auto* providerError = dynamic_cast<const GostCSPError*>(&error)) {
    return fmt::format("GostCSPError(code: 0x{:08X})", providerError->code());
  }
  if (const auto* cipherError = dynamic_cast<const CommonCryptoError*>(&error)) {
    return fmt::format("CommonCryptoError(rawValue: {})", cipherError->rawValue());
  }
  return error.what();
}

}  // namespace krsdk
