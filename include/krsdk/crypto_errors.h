#pragma once

#include <cstdint>
#include <stdexcept>

#include <krsdk/export.h>

namespace krsdk {

/// A failure of AES or PBKDF2.
class KRSDK_API CommonCryptoError : public std::runtime_error {
 public:
  static constexpr std::int32_t kParameterError = -4300;  ///< A key or an IV has the wrong size.
  static constexpr std::int32_t kAlignmentError = -4303;  ///< The data is no whole number of blocks.
  static constexpr std::int32_t kDecodeError = -4304;     ///< The padding is wrong, as it usually is under a wrong key.

  explicit CommonCryptoError(std::int32_t rawValue);

  std::int32_t rawValue() const { return rawValue_; }
  friend bool operator==(const CommonCryptoError& a, const CommonCryptoError& b) { return a.rawValue_ == b.rawValue_; }

 private:
  std::int32_t rawValue_;
};

/// A failure of the GOST provider. `what()` reads "GostCSP error: 0x80090016".
class KRSDK_API GostCSPError : public std::runtime_error {
 public:
  /// `code` is one of <krsdk/csp/errors.h>.
  explicit GostCSPError(std::uint32_t code);

  std::uint32_t code() const { return code_; }
  /// The same bits as a signed number.
  std::int32_t rawValue() const { return static_cast<std::int32_t>(code_); }
  friend bool operator==(const GostCSPError& a, const GostCSPError& b) { return a.code_ == b.code_; }
  /// Whether `error` is a provider failure with this code, so that a handler of any error can single one code out.
  bool matches(const std::exception& error) const {
    const auto* failure = dynamic_cast<const GostCSPError*>(&error);
    return failure != nullptr && failure->code_ == code_;
  }

 private:
  std::uint32_t code_;
};

}  // namespace krsdk
