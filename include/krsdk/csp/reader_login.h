#pragma once

#include <optional>

#include <krsdk/csp/auth_code.h>
#include <krsdk/csp/reader_keys.h>

// The records with which a reader module describes and checks its carrier's credentials. Passwords are UTF-8, and a
// module keeps no copy of one.

namespace krsdk::csp {

/// The answer by which a module asks for a login with a credential.
constexpr CspError login_request(AuthKind kind) { return CspError{READER_LOGIN + static_cast<std::uint32_t>(kind)}; }

/// The credential that an answer asks for; `AuthKind::None` if it is no login request.
constexpr AuthKind requested_login(std::uint32_t answer) {
  const AuthKind kind = AuthCode{answer}.kind();
  return kind <= AuthKind::User2 && answer == login_request(kind) ? kind : AuthKind::None;
}

/// What a carrier says about its credentials.
enum class ReaderPasswordFlag : std::uint32_t {
  HasPuk = 0x00001,
  HasCarrierPin = 0x00002,
  HasContainerPassword = 0x00004,
  HasUser1 = 0x00008,
  HasUser2 = 0x00010,
  CarrierPinIsMain = 0x00020,
  CarrierPinUnblocks = 0x00040,
  UnblockByLogin = 0x00080,
  UnblockByClearingTries = 0x00100,
  UnblockByChange = 0x00200,
  HasDefaultCarrierPin = 0x00400,
  PinRestoresDefaultLogin = 0x00800,
  FolderNeedsPassword = 0x01000,
  PukRestoresDefaultLogin = 0x02000,
  ChangeNeedsOldPin = 0x04000,
  CutUniqueName = 0x08000,
  ChangeNeedsUnblockingCredential = 0x10000,
  HasDefaultPuk = 0x20000,
  FormatsAfterFailures = 0x40000,
};

struct LoginRequest {
  AuthKind kind;
  std::optional<std::string_view> password;
  std::uint32_t retries;  ///< Out, whatever the result: the tries that are left.
};

/// Sets the password of `new_code`, on the authority of the credential `kind`.
struct AuthChangeRequest {
  AuthKind kind;
  std::optional<std::string_view> password;
  AuthCode new_code;
  std::optional<std::string_view> new_password;
};

/// Asks for a prompt, or for the name by which the carrier's users know a credential.
struct PasswordTextRequest {
  AuthKind kind;
  TextBuffer text;
};

struct DefaultPasswordQuery {
  AuthCode code;
  TextBuffer password;  ///< The zero ends the text; the length need not be set.
};

struct PasswordInfo {
  std::size_t min_length;
  std::size_t max_length;
  std::uint32_t format;
  std::uint32_t expects_utf8;  ///< 1 for yes.
};

/// The three counters of RFC 8133.
using SespakeCounters = std::array<std::uint32_t, 3>;

struct SespakeCountersQuery {
  AuthKind kind;
  SespakeCounters counters;  ///< Out, each big-endian.
  std::uint32_t present;     ///< In: 1. A carrier without counters clears it.
};

inline constexpr std::size_t kSespakeSaltSize = 16;
inline constexpr std::uint32_t kMaxSespakePointIndex = 4;

/// What a carrier keeps of a SESPAKE password.
struct SespakeInfo {
  CarrierCurve curve;
  std::uint32_t point_index;  ///< Which of the curve's fixed points is used, counted from 1.
  std::array<std::uint8_t, kSespakeSaltSize> salt;
  CarrierPoint password_point;  ///< Only ever sent to the carrier.
};

enum class AuthInfoItem : std::uint8_t {
  Curve = 0x01,
  Salt = 0x02,
  PasswordPoint = 0x04,
  PointIndex = 0x08,
};

struct AuthInfo {
  AuthKind kind;
  Flags<AuthInfoItem> items;  ///< Which fields of `sespake` are read or set. None asks for `password`.
  PasswordInfo password;
  SespakeInfo sespake;
};

/// One exchange of RFC 8133: the points in step 1, the confirming MACs in step 2. As in the RFC, a point
/// is x and then y, each little-endian. The identifiers of both sides are four zero bytes.
struct SespakeRequest {
  AuthKind kind;
  std::uint32_t parameter;  ///< The `CarrierCurve`.
  std::uint32_t step;
  ByteView message;
  ByteBuffer answer;
};

/// Tells the module that secure messaging has begun, or with zeros that it has ended.
struct SmState {
  std::uint32_t state;
  std::uint32_t parameter;  ///< The kind of the credential whose login has begun it.
};

inline constexpr std::uint32_t kSmActive = 1;

enum class SmCipher : std::uint32_t { Gost28147 = 0, Magma = 1 };
enum class SmChaining : std::uint32_t { Counter = 0, Cbc = 1 };

// The modes of secure messaging. GOST 28147-89 runs under the S-box 1.2.643.7.1.2.5.1.1, and CBC pads nothing.
//
// Every MAC but that of the first mode has 8 bytes, is that of GOST R 34.13-2015, and counts a message; so a module
// encrypts or decrypts a message before it asks for its MAC. The counter word is half the count in 4 little-endian
// bytes, with bit 24 set for an answer.

/// One GOST 28147-89 counter stream for both directions from a zero IV, and that cipher's MAC of 4 bytes.
inline constexpr std::uint32_t kSmModeStream = 0;
/// The carrier chooses the ciphers. Each message has a zero IV; its MAC begins with the count in 8 big-endian bytes.
inline constexpr std::uint32_t kSmModeSelectable = 1;
/// Magma in counter mode. The counter word is the IV, and begins the MAC.
inline constexpr std::uint32_t kSmModeMagma = 2;
/// AES-256 in CBC with a register of two blocks, of which the second begins with the counter word, as the MAC does.
inline constexpr std::uint32_t kSmModeAes = 3;

struct SmParamsQuery {
  std::uint32_t flags;
  std::uint32_t mode;
  SmCipher cipher;
  SmCipher mac_cipher;
  SmChaining chaining;
};

}  // namespace krsdk::csp
