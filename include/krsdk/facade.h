#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <krsdk/date.h>
#include <krsdk/json.h>
#include <krsdk/logging.h>
#include <krsdk/qr_type.h>
#include <krsdk/url_session.h>

namespace krsdk {

/// Which build of the SDK this is.
struct KRSDK_API BuildInfo {
  std::string productName;
  std::string marketingVersion;
  std::int64_t buildNumber = 0;
  std::string commit;

  /// Such as "KRSDKGost 1.0.0 (412) 9f2c1ab".
  std::string description() const;
  /// The four members under their own names, the build number as a number.
  Json encode() const;
};

/// The host app's entry point. Every member can be used from any thread, the settings also before start-up.
class KRSDK_API KRSDK {
 public:
  KRSDK() = delete;

  /// The newest server protocol that the SDK speaks.
  static constexpr int apiVersion = 7;
  /// The digits of a transaction's confirmation code where the transaction states no length.
  static constexpr int defaultConfirmationCodeLength = 6;
  static constexpr std::string_view defaultDatabaseFileName = "KRStorage.sqlite";

  /// Starts the SDK; call it once at launch, before anything but the settings. It opens the user store at
  /// `databaseURL`, else at `defaultDatabaseURL()`, and keeps keychain items in `accessGroup`. It never waits for the
  /// network and never fails: what goes wrong is logged, and without a store the operations on users report
  /// `storageNotInitialized`.
  static void initialize(const std::optional<std::filesystem::path>& databaseURL = {},
                         const std::optional<std::string>& accessGroup = {});

  /// Forgets what is held in memory: passwords and other secrets, network time, the location, and until the next
  /// `initialize` the access group, the device fingerprint and the web view's user agent. Stored users stay.
  static void reset();

  /// Deletes every user with all keys, the user store and the cached files, and tells the users' servers in the
  /// background. No user can be stored until the next `initialize`. Without a loaded store, or with one that cannot be
  /// read, it throws `storageNotInitialized` and removes nothing, so that no user is left whose keys cannot be opened.
  /// The device's own key, which protects every store's keys, stays while a store that `initialize` refused is left.
  static void removeAllUsers();

  /// Whether the device failed the integrity check, which is made once.
  static bool checkRoot();

  /// What kind of payload a scanned QR code holds. It judges by the shape and does not validate.
  static KRQRType analyze(std::string_view qrValue);

  /// The library's version, such as "1.0.0".
  static std::string version();
  /// From "BuildInfo.plist" if the resources bundle has one at the first call, else from the build.
  static const BuildInfo& buildInfo();
  /// The user store's place in the Documents folder; empty if that folder cannot be located.
  static const std::filesystem::path& defaultDatabaseURL();

  /// Network time once it is known, else the device's. An answer that would put the time before this version's source
  /// was committed is refused.
  static Date now();

  /// Removes the cached files of transactions. A fetch under way, in this process or another, still stores its file.
  static void clearCaches();

  /// The logger in use: the built-in one unless `setLogger` has installed another.
  static std::shared_ptr<KRLoggerProtocol> logger();
  /// Installs a logger, which receives every message whatever the options are.
  static void setLogger(std::shared_ptr<KRLoggerProtocol> logger, KRLoggingOptions options = {});
  /// Selects what the built-in logger writes: at first, nothing.
  static void setLogLevel(KRLoggingOptions options);

  /// Carries every request. A null pointer brings a built-in session back.
  static std::shared_ptr<URLSession> urlSession();
  static void setURLSession(std::shared_ptr<URLSession> session);

  /// A request that sends and receives less than 1 KiB over this many seconds ends as timed out; 30 by default. Setting
  /// a value that is not a positive number (zero, a negative number or NaN) changes nothing.
  static double requestsTimeoutInterval();
  static void setRequestsTimeoutInterval(double seconds);

  /// For how many seconds a location fix is reused; 30 by default.
  static double locationUpdatesFrequency();
  static void setLocationUpdatesFrequency(double seconds);

  /// After how many seconds of inactivity the app's return drops submitted passwords; 15 by default.
  static void setHandlesBackgroundTimeout(double seconds);

  /// The password of a GOST key container from its creation until its user is stored. The default is the same in every
  /// app; set one of your own before `initialize`, and keep it while a registered user may still be unstored.
  static void setDefaultContainerPassword(std::string_view password);

  /// Whether a user's stored API version is used without asking the server for its own; false by default.
  static bool fixedAPI();
  static void setFixedAPI(bool fixed);

  /// A folder whose "Errors.strings", "ServerErrors.strings", "KYCErrors.strings" and "BuildInfo.plist" take the place
  /// of what is built in; none by default.
  static std::filesystem::path resourcesBundle();
  static void setResourcesBundle(std::filesystem::path folder);

  /// The NTP server, as "host" or "host:port", that start-up asks; "pool.ntp.org" by default. Empty asks none.
  static std::string timeServer();
  static void setTimeServer(std::string server);
};

}  // namespace krsdk
