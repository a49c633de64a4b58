#pragma once

#include <filesystem>
#include <memory>

#include <krsdk/date.h>
#include <krsdk/device_source.h>
#include <krsdk/keychain_store.h>
#include <krsdk/task.h>

/// What a phone's operating system would supply. Each service has a working Linux default; a host that has a better
/// one passes it to `use` before `KRSDK::initialize`. All of them are called from any thread.
namespace krsdk::platform {

/// The app that embeds the SDK. Override only what differs.
class KRSDK_API AppEnvironment {
 public:
  virtual ~AppEnvironment() = default;

  /// Names the app to servers, and its folders. By default the name of the executable.
  virtual std::string identifier() const;
  /// By default the identifier.
  virtual std::string name() const;
  /// The app's version and build number; by default empty.
  virtual std::string version() const;
  virtual std::string build() const;
  /// An extension shares the main app's data, and leaves setting it up to that app. By default false.
  virtual bool isAppExtension() const;
  /// By default `$XDG_DATA_HOME/<identifier>`. It need not exist yet. Throws if it cannot be told.
  virtual std::filesystem::path documentsDirectory() const;
  /// By default `$XDG_CACHE_HOME/<identifier>`. It need not exist yet. Throws if it cannot be told.
  virtual std::filesystem::path cachesDirectory() const;
  /// A serial queue. By default one of the SDK's own.
  virtual TargetQueue mainQueue() const;
  /// Keeps a file or folder out of device backups and hides it; throws on failure. By default does nothing.
  virtual void excludeFromBackup(const std::filesystem::path& path) const;
};

/// The device's calendar clock.
class KRSDK_API Clock {
 public:
  virtual ~Clock() = default;
  virtual Date now() const = 0;
};

/// By default syslog.
class KRSDK_API SystemLog {
 public:
  enum class Type { standard, error };

  virtual ~SystemLog() = default;
  /// `subsystem` and `category` are empty for the system's default log.
  virtual void write(std::string_view subsystem, std::string_view category, Type type, std::string_view message) = 0;
};

/// Small settings that are no secret. By default one file in the Documents folder.
class KRSDK_API AppDefaults {
 public:
  virtual ~AppDefaults() = default;
  /// Nothing if there is no such value. Throws if the values cannot be read.
  virtual std::optional<std::string> value(std::string_view key) = 0;
  /// Throws if the value cannot be kept.
  virtual void setValue(std::string_view key, std::string_view value) = 0;
};

/// Each replaces a service; a null pointer brings the default back.
KRSDK_API void use(std::shared_ptr<AppEnvironment> service);
KRSDK_API void use(std::shared_ptr<Clock> service);
KRSDK_API void use(std::shared_ptr<SystemLog> service);
KRSDK_API void use(std::shared_ptr<AppDefaults> service);
KRSDK_API void use(std::shared_ptr<KeychainStore> service);
KRSDK_API void use(std::shared_ptr<InstallationKeySource> service);

/// The host reports its life cycle with these, so that cached secrets are dropped in time.
KRSDK_API void applicationWillResignActive();
KRSDK_API void applicationDidBecomeActive();
KRSDK_API void applicationWillTerminate();

}  // namespace krsdk::platform
