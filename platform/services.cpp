#include "platform/services.h"

#include <pwd.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include <fmt/core.h>

#include "platform/base/files.h"
#include "platform/base/in_foreign_library.h"
#include "platform/base/made_once.h"
#include "platform/json_coding.h"
#include "platform/service_slot.h"

namespace krsdk::platform {
namespace {

namespace fs = std::filesystem;

/// The XDG rules say to ignore a relative path.
std::optional<fs::path> absolutePathIn(const char* variable) {
  const char* value = secure_getenv(variable);
  return value && value[0] == '/' ? std::optional<fs::path>{value} : std::nullopt;
}

fs::path homeDirectory() {
  if (const auto home = absolutePathIn("HOME")) {
    return *home;
  }
  passwd entry{};
  passwd* found = nullptr;
  std::array<char, 4096> texts;
  if (getpwuid_r(geteuid(), &entry, texts.data(), texts.size(), &found) != 0 || !found || entry.pw_dir[0] != '/') {
    throw fs::filesystem_error{"cannot locate the home directory",
                               std::make_error_code(std::errc::no_such_file_or_directory)};
  }
  return entry.pw_dir;
}

fs::path baseDirectory(const char* variable, const char* belowHome) {
  const auto base = absolutePathIn(variable);
  return base ? *base : homeDirectory() / belowHome;
}

/// The file that was run, not `argv[0]`, which its caller chooses.
std::string executableName() {
  std::error_code error;
  std::string name = fs::read_symlink("/proc/self/exe", error).filename();
  if (constexpr std::string_view kReplaced = " (deleted)"; name.ends_with(kReplaced)) {
    name.resize(name.size() - kReplaced.size());
  }
  return error ? program_invocation_short_name : name;
}

class DeviceClock final : public Clock {
 public:
  Date now() const override { return std::chrono::system_clock::now(); }
};

class Syslog final : public SystemLog {
 public:
  void write(std::string_view subsystem, std::string_view category, Type type, std::string_view message) override {
    const std::string source = subsystem.empty() ? "" : fmt::format("[{}:{}] ", subsystem, category);
    const std::string line = source + std::string{message};
    // The C library writes each line under a lock of its own, which a fork would leave held in the child.
    const InForeignLibrary inForeignLibrary;
    syslog(LOG_USER | (type == Type::error ? LOG_ERR : LOG_NOTICE), "%s", line.c_str());
  }
};

class DefaultsFile final : public AppDefaults {
 public:
  std::optional<std::string> value(std::string_view key) override {
    const Json values = read(documentsDirectory() / kFileName);
    return JsonDecoder{values}.optional<std::string>(key);
  }

  void setValue(std::string_view key, std::string_view value) override {
    const fs::path directory = documentsDirectory();
    const FileLock lock{directory / "defaults.lock"};
    Json::Object values = read(directory / kFileName);
    values.set(std::string{key}, value);
    replaceFile(directory / kFileName, asBytes(Json{values}.dump()));
  }

 private:
  static constexpr const char* kFileName = "defaults.json";

  static Json::Object read(const fs::path& path) {
    const auto content = readFileIfPresent(path);
    return content ? parseJson<Json::Object>(asText(*content)) : Json::Object{};
  }
};

const TargetQueue& defaultMainQueue() {
  static const Immortal<TargetQueue> queue{makeSerialQueue()};
  return *queue;
}

// Made at load, before any thread can fork: its lock is one that a fork waits for, and a child forked while another
// thread made it would wait for that thread for ever at its own first use.
[[maybe_unused]] const bool madeAtLoad = (defaultMainQueue(), true);

using AppSlot = ServiceSlot<AppEnvironment, AppEnvironment>;
using ClockSlot = ServiceSlot<Clock, DeviceClock>;
using LogSlot = ServiceSlot<SystemLog, Syslog>;
using DefaultsSlot = ServiceSlot<AppDefaults, DefaultsFile>;

}  // namespace

std::string AppEnvironment::identifier() const {
  static constinit MadeOnce<std::string> name;
  return name.get(executableName);
}

std::string AppEnvironment::name() const { return identifier(); }
std::string AppEnvironment::version() const { return {}; }
std::string AppEnvironment::build() const { return {}; }
bool AppEnvironment::isAppExtension() const { return false; }
fs::path AppEnvironment::documentsDirectory() const {
  return baseDirectory("XDG_DATA_HOME", ".local/share") / identifier();
}
fs::path AppEnvironment::cachesDirectory() const { return baseDirectory("XDG_CACHE_HOME", ".cache") / identifier(); }
void AppEnvironment::excludeFromBackup(const fs::path&) const {}

TargetQueue AppEnvironment::mainQueue() const { return defaultMainQueue(); }

void use(std::shared_ptr<AppEnvironment> service) { AppSlot::replace(std::move(service)); }
void use(std::shared_ptr<Clock> service) { ClockSlot::replace(std::move(service)); }
void use(std::shared_ptr<SystemLog> service) { LogSlot::replace(std::move(service)); }
void use(std::shared_ptr<AppDefaults> service) { DefaultsSlot::replace(std::move(service)); }

std::shared_ptr<AppEnvironment> app() { return AppSlot::current(); }
std::shared_ptr<SystemLog> systemLog() { return LogSlot::current(); }
std::shared_ptr<AppDefaults> appDefaults() { return DefaultsSlot::current(); }
Date deviceTime() { return ClockSlot::current()->now(); }

fs::path documentsDirectory() { return createOwnDirectories(app()->documentsDirectory()); }

}  // namespace krsdk::platform
