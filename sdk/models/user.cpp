#include <cmath>
#include <ctime>

#include <krsdk/user.h>

#include "platform/crypto/sha256.h"
#include "platform/services.h"
#include "sdk/common/settings.h"
#include "sdk/keys/handles_manager.h"
#include "sdk/keys/keys_manager.h"
#include "sdk/logging/log.h"

namespace krsdk {
namespace {

constexpr std::int64_t kFirstAutosignKeyVersion = 3;

/// The year and the day within it, in the device's time zone. Nothing for a date beyond the calendar.
std::optional<std::pair<int, int>> localDay(Date date) {
  constexpr auto kLimit = static_cast<double>(std::numeric_limits<std::time_t>::max());
  const double seconds = std::floor(timeIntervalSince1970(date));
  if (!(std::abs(seconds) < kLimit)) {
    return std::nullopt;
  }
  const auto time = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!localtime_r(&time, &local)) {
    return std::nullopt;
  }
  return std::pair{local.tm_year, local.tm_yday};
}

bool hasHandle(HandleType type, const KRUser& user) {
  return HandlesManager::shared().findHandle(type, user).has_value();
}

}  // namespace

std::string KRUser::uniqueID() const { return hexString(platform::sha256(asBytes(userID + internal.storageID))); }

Date KRUser::expirationDate() const { return dateSince1970(internal.expirationTimestamp); }

bool KRUser::hasKeyPair() const {
  logDebug(Category::users, "Checking if user has keypair");
  return publicKey.has_value();
}

bool KRUser::isActivated() const {
  const bool needsActivation = std::holds_alternative<keys_content::ImportedEncryptedECB>(internal.keysContent) ||
                               std::holds_alternative<keys_content::ImportedEncryptedCBC>(internal.keysContent);
  return !needsActivation || (hasHandle(HandleType::kHMAC, *this) && hasHandle(HandleType::kAuth, *this));
}

bool KRUser::isReadyToSign() const {
  return std::holds_alternative<keys_content::StoredEncrypted>(internal.keysContent) &&
         hasHandle(HandleType::password, *this);
}

bool KRUser::isExpired() const {
  const auto lastDay = localDay(expirationDate());
  const auto today = localDay(platform::deviceTime());
  return lastDay && today && *lastDay < *today;
}

bool KRUser::isRegisteredToAutosign() const {
  const std::string label = uniqueID();
  return internal.keyVersion >= kFirstAutosignKeyVersion &&
         KeysManager::autosign.findKeyPair(label, settings().accessGroup.load()) &&
         !KeysManager::autosign.isPending(label);
}

void KRUser::reset() const { HandlesManager::shared().removeHandles(*this); }

}  // namespace krsdk
