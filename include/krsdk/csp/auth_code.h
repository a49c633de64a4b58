#pragma once

#include <cstddef>
#include <cstdint>

namespace krsdk::csp {

inline constexpr std::size_t kMaxPasswordLength = 160;

enum class AuthKind : std::uint32_t {
  None = 0x00,
  Puk = 0x10,         ///< Unblocks the carrier's other credentials.
  CarrierPin = 0x20,  ///< Logs in to the carrier.
  Container = 0x30,   ///< The container's own password.
  User1 = 0x40,
  User2 = 0x50,
};

enum class AuthMethod : std::uint32_t {
  Software = 0,  ///< A text that the provider checks against the container's files.
  Self = 1,      ///< The carrier authenticates by itself; no secret passes through the provider.
  Simple = 2,    ///< A text that is presented to the carrier.
  Sespake = 3,   ///< A text that is proved to the carrier by RFC 8133.
};

/// Which credential, and how it is presented. Reader modules see it as one word.
class AuthCode {
 public:
  constexpr AuthCode() = default;
  constexpr AuthCode(AuthKind kind, AuthMethod method)
      : raw_{static_cast<std::uint32_t>(kind) | static_cast<std::uint32_t>(method)} {}
  constexpr explicit AuthCode(std::uint32_t raw) : raw_{raw} {}

  constexpr std::uint32_t raw() const { return raw_; }
  constexpr AuthKind kind() const { return AuthKind{raw_ & kKindBits}; }
  constexpr AuthMethod method() const { return AuthMethod{raw_ & kMethodBits}; }
  /// False for the code of a credential that does not exist.
  constexpr explicit operator bool() const { return raw_ != 0; }

  friend constexpr bool operator==(AuthCode, AuthCode) = default;

 private:
  static constexpr std::uint32_t kKindBits = 0xF0;
  static constexpr std::uint32_t kMethodBits = 0x0F;

  std::uint32_t raw_ = 0;
};

}  // namespace krsdk::csp
