#pragma once

#include <cstdint>
#include <string_view>

#include <krsdk/export.h>
#include <krsdk/flags.h>

namespace krsdk {

/// The area that a log message comes from.
struct KRLoggingCategory {
  std::string_view rawValue;

  constexpr std::string_view description() const { return rawValue; }
  bool operator==(const KRLoggingCategory&) const = default;

  static const KRLoggingCategory common, network, users, operations, security, data, keychain, storage, events, handles,
      autosign, renewing, login, tests, backups, ekyc, nfc, tokens;
};

inline constexpr KRLoggingCategory KRLoggingCategory::common{"Common"};
inline constexpr KRLoggingCategory KRLoggingCategory::network{"Network"};
inline constexpr KRLoggingCategory KRLoggingCategory::users{"Users"};
inline constexpr KRLoggingCategory KRLoggingCategory::operations{"Operations"};
inline constexpr KRLoggingCategory KRLoggingCategory::security{"Security"};
inline constexpr KRLoggingCategory KRLoggingCategory::data{"Data"};
inline constexpr KRLoggingCategory KRLoggingCategory::keychain{"Keychain"};
inline constexpr KRLoggingCategory KRLoggingCategory::storage{"Storage"};
inline constexpr KRLoggingCategory KRLoggingCategory::events{"Events"};
inline constexpr KRLoggingCategory KRLoggingCategory::handles{"Handles"};
inline constexpr KRLoggingCategory KRLoggingCategory::autosign{"Autosign"};
inline constexpr KRLoggingCategory KRLoggingCategory::renewing{"Renewing"};
inline constexpr KRLoggingCategory KRLoggingCategory::login{"Login"};
inline constexpr KRLoggingCategory KRLoggingCategory::tests{"Tests"};
inline constexpr KRLoggingCategory KRLoggingCategory::backups{"Backups"};
inline constexpr KRLoggingCategory KRLoggingCategory::ekyc{"EKYC"};
inline constexpr KRLoggingCategory KRLoggingCategory::nfc{"NFC"};
inline constexpr KRLoggingCategory KRLoggingCategory::tokens{"Tokens"};

enum class KRLoggingOption : std::int64_t {
  debug = 2,      ///< Write debug and error messages.
  sensitive = 4,  ///< Together with `debug`: write sensitive messages too.
};

/// Selects what the built-in logger writes to the system log. A logger of the host receives everything regardless.
using KRLoggingOptions = Flags<KRLoggingOption>;

/// Receives the SDK's log, from any thread. No message of any level holds a password, a key or a code that grants
/// access; sensitive ones may hold personal data.
///
/// A line may come from within a call for a user, and that call goes on once the logger returns. So a logger must not
/// wait for another thread that deletes a user, since a deletion waits for the calls for the user that are under way.
/// `KRUsersManager::deleteUser` from the logger itself fails instead of waiting.
class KRSDK_API KRLoggerProtocol {
 public:
  virtual ~KRLoggerProtocol() = default;
  virtual void debug(std::string_view message, KRLoggingCategory category) = 0;
  virtual void error(std::string_view message, KRLoggingCategory category) = 0;
  virtual void sensitive(std::string_view message, KRLoggingCategory category) = 0;
};

}  // namespace krsdk
