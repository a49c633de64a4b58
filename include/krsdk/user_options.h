#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <krsdk/export.h>
#include <krsdk/flags.h>

namespace krsdk {

/// How strong a user's password must be.
enum class KRPasswordPolicy { optional, short_, longWithLetters, longWithLettersAndDigits };

/// The first two policies ask for 6 characters. The long ones ask for 8, with a lower-case and an upper-case letter
/// and, for the last, a digit. Characters are counted as a reader sees them, and may be of any script.
KRSDK_API bool validate(KRPasswordPolicy policy, std::string_view password);

/// Whether a user's keys may or must live on an external token. The values are the raw ones.
enum class KRKeysProcessorPolicy { notAllowed = 0, allowed = 1, required = 2 };

/// The policy of that raw value, if any has it.
constexpr std::optional<KRKeysProcessorPolicy> keysProcessorPolicy(std::int64_t rawValue) {
  if (rawValue < static_cast<std::int64_t>(KRKeysProcessorPolicy::notAllowed) ||
      rawValue > static_cast<std::int64_t>(KRKeysProcessorPolicy::required)) {
    return std::nullopt;
  }
  return static_cast<KRKeysProcessorPolicy>(rawValue);
}

enum class KRUserOption : std::int64_t {
  withFingerprint = 0x1,
  collectEvents = 0x2,
  collectDeviceInfo = 0x4,
  collectSimInfo = 0x8,
  collectLocation = 0x10,
  passwordPolicyLow = 0x20,
  passwordPolicyHigh = 0x40,
  denyStoreWithOSProtection = 0x80,
  denyRenewPubKey = 0x100,
  autosignEnabled = 0x200,
  scoringEnabled = 0x400,
  remoteUpdateEnabled = 0x800,
  tokensAllowed = 0x2000,
  tokensRequired = 0x4000,
  telegramEnabled = 0x8000,
  onlineCredentials = 0x10000,
};

/// The policies that the server has set for a user.
class KRUserOptions : public Flags<KRUserOption> {
 public:
  using Flags::Flags;
  constexpr KRUserOptions(Flags bits) : Flags{bits.rawValue()} {}

  /// The device fingerprint takes part in registration, requests and signed data.
  constexpr bool isWithFingerprint() const { return has(KRUserOption::withFingerprint); }
  constexpr bool isCollectEvents() const { return has(KRUserOption::collectEvents); }
  constexpr bool isCollectDeviceInfo() const { return has(KRUserOption::collectDeviceInfo); }
  constexpr bool isCollectSimInfo() const { return has(KRUserOption::collectSimInfo); }
  constexpr bool isCollectLocation() const { return has(KRUserOption::collectLocation); }
  constexpr bool isDenyStoreWithOSProtection() const { return has(KRUserOption::denyStoreWithOSProtection); }
  constexpr bool isDenyRenewPubKey() const { return has(KRUserOption::denyRenewPubKey); }
  constexpr bool isAutosignEnabled() const { return has(KRUserOption::autosignEnabled); }
  constexpr bool isScoringEnabled() const { return has(KRUserOption::scoringEnabled); }
  /// Backups need this.
  constexpr bool isRemoteUpdateEnabled() const { return has(KRUserOption::remoteUpdateEnabled); }
  constexpr bool isTelegramEnabled() const { return has(KRUserOption::telegramEnabled); }
  /// The server takes part in checking the password.
  constexpr bool hasOnlineCredentials() const { return has(KRUserOption::onlineCredentials); }

  constexpr KRPasswordPolicy passwordPolicy() const {
    return static_cast<KRPasswordPolicy>(2 * has(KRUserOption::passwordPolicyHigh) +
                                         has(KRUserOption::passwordPolicyLow));
  }

  constexpr KRKeysProcessorPolicy tokensPolicy() const {
    if (has(KRUserOption::tokensRequired)) {
      return KRKeysProcessorPolicy::required;
    }
    return has(KRUserOption::tokensAllowed) ? KRKeysProcessorPolicy::allowed : KRKeysProcessorPolicy::notAllowed;
  }

  /// Has no bits of its own.
  constexpr KRKeysProcessorPolicy nfcPolicy() const { return tokensPolicy(); }
};

}  // namespace krsdk
