#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <krsdk/csp/auth_code.h>
#include <krsdk/flags.h>
#include <krsdk/secret_bytes.h>

#include "provider/containers/format/password_encoding.h"

// The credentials that a carrier or a container can ask for, and the record in which a password travels.

namespace krsdk::csp {

/// In the order in which a carrier's credentials are described.
inline constexpr std::array kAuthKinds{AuthKind::Container, AuthKind::CarrierPin, AuthKind::Puk, AuthKind::User1,
                                       AuthKind::User2};

inline constexpr AuthCode kSoftwarePassword{AuthKind::Container, AuthMethod::Software};

/// 1 to 5, as provider parameters count the kinds; 0 for none.
constexpr unsigned auth_kind_number(AuthKind kind) { return static_cast<unsigned>(kind) >> 4; }
constexpr AuthKind auth_kind_from_number(unsigned number) { return AuthKind{number << 4}; }
constexpr bool is_credential(AuthKind kind) { return kind >= AuthKind::Puk && kind <= AuthKind::User2; }

/// One value for each of the five kinds. Any other kind throws `std::out_of_range`.
template <typename T>
class PerAuthKind {
 public:
  T& operator[](AuthKind kind) { return values_.at(auth_kind_number(kind) - 1); }
  const T& operator[](AuthKind kind) const { return values_.at(auth_kind_number(kind) - 1); }

 private:
  std::array<T, kAuthKinds.size()> values_{};
};

/// What a carrier says about its credentials. Reader modules report the same facts at other bit positions.
enum class AuthFlag : std::uint32_t {
  HasContainerPassword = 0x00001,
  HasCarrierPin = 0x00002,
  HasPuk = 0x00004,
  HasUser1 = 0x00008,
  HasUser2 = 0x00010,
  CarrierPinIsMain = 0x00020,
  CarrierPinUnblocks = 0x00040,
  ChangeNeedsOldPin = 0x00080,
  FolderNeedsPassword = 0x00100,
  CutUniqueName = 0x00200,  ///< Kept and saved passwords are filed under the unique name up to its last "_".
  FormatsAfterFailures = 0x00400,
  UnblockByLogin = 0x00800,
  UnblockByClearingTries = 0x01000,
  UnblockByChange = 0x02000,
  PinRestoresDefaultLogin = 0x04000,
  PukRestoresDefaultLogin = 0x08000,
  ChangeNeedsUnblockingCredential = 0x10000,
};

/// The tries of a credential whose carrier does not count them, or does not say.
inline constexpr std::uint32_t kUnknownTries = 0x8000;

struct CredentialParams {
  AuthCode code;
  std::uint32_t min_length = 0;
  std::uint32_t max_length = 0;
  /// The rest describes a PIN that is presented to the carrier.
  std::optional<std::string> phrase;
  std::uint32_t tries = 0;
  std::uint32_t format = 0;
  bool expects_utf8 = false;
};

/// The credentials of the selected applet.
struct AuthParams {
  Flags<AuthFlag> flags;
  PerAuthKind<CredentialParams> credentials;

  constexpr bool has(AuthKind kind) const {
    constexpr std::array kPresence{AuthFlag::HasPuk, AuthFlag::HasCarrierPin, AuthFlag::HasContainerPassword,
                                   AuthFlag::HasUser1, AuthFlag::HasUser2};
    return is_credential(kind) && flags.has(kPresence[auth_kind_number(kind) - 1]);
  }

  /// The empty code if the carrier has no such credential.
  AuthCode code(AuthKind kind) const { return has(kind) ? credentials[kind].code : AuthCode{}; }

  /// The credential that opens the keys.
  constexpr AuthKind main_kind() const {
    return flags.has(AuthFlag::CarrierPinIsMain) ? AuthKind::CarrierPin : AuthKind::Container;
  }

  /// `AuthKind::None` if nothing unblocks this carrier.
  constexpr AuthKind unblocking_kind() const {
    if (has(AuthKind::Puk)) {
      return AuthKind::Puk;
    }
    return flags.has({AuthFlag::HasCarrierPin, AuthFlag::CarrierPinUnblocks}) ? AuthKind::CarrierPin : AuthKind::None;
  }

  /// Whether the provider, not the carrier, checks the container's password: a "software container".
  bool is_software() const { return code(AuthKind::Container) == kSoftwarePassword; }
};

/// Where an accepted password is kept.
enum class AuthPosition : std::uint8_t {
  Unset = 0,
  Nowhere = 1,
  Container = 2,  ///< In the open-carrier object, and gone with it.
  Provider = 3,   ///< In the provider-wide cache.
};

class AuthPositions {
 public:
  /// Takes the word of the configuration and of the provider parameter: two bits of every four, in the order of
  /// `kAuthKinds`.
  static AuthPositions from_word(std::uint32_t word);
  std::uint32_t word() const;

  AuthPosition& operator[](AuthKind kind) { return positions_[kind]; }
  AuthPosition operator[](AuthKind kind) const { return positions_[kind]; }

 private:
  PerAuthKind<AuthPosition> positions_;
};

/// A password, and the credential that it is meant for.
struct PasswordRecord {
  AuthCode code;
  SecretBytes text;  ///< Without a terminator.
  PasswordEncoding encoding = PasswordEncoding::Unsettled;
  /// Of a kept password: how many changes of its credential had been noted when it was kept.
  std::uint64_t changes_seen = 0;
};

}  // namespace krsdk::csp
