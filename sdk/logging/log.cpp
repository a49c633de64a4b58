#include "sdk/logging/log.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/immortal.h"
#include "platform/service_slot.h"
#include "platform/services.h"

namespace krsdk {
namespace {

std::atomic<KRLoggingOptions> loggingOptions;

/// Writes to the system log what the options let through.
class StandardLogger final : public KRLoggerProtocol {
 public:
  void debug(std::string_view message, Category category) override {
    write(KRLoggingOption::debug, Type::standard, message, category);
  }
  void error(std::string_view message, Category category) override {
    write(KRLoggingOption::debug, Type::error, message, category);
  }
  void sensitive(std::string_view message, Category category) override {
    write({KRLoggingOption::debug, KRLoggingOption::sensitive}, Type::standard, message, category);
  }

 private:
  using Type = platform::SystemLog::Type;

  static constexpr std::string_view kSubsystem = "org.qorvex.sdk.v5";
  /// Any other category goes to the system's default log.
  static constexpr Category kOwnLogs[] = {
      Category::common,   Category::network,  Category::users,   Category::operations, Category::security,
      Category::data,     Category::keychain, Category::storage, Category::events,     Category::handles,
      Category::autosign, Category::renewing, Category::login,   Category::tests,      Category::backups,
  };

  static void write(KRLoggingOptions needed, Type type, std::string_view message, Category category) {
    if (!loggingOptions.load().has(needed)) {
      return;
    }
    const bool ownLog = std::find(std::begin(kOwnLogs), std::end(kOwnLogs), category) != std::end(kOwnLogs);
    platform::systemLog()->write(ownLog ? kSubsystem : "", ownLog ? category.rawValue : "", type, message);
  }
};

using LoggerSlot = platform::ServiceSlot<KRLoggerProtocol, StandardLogger>;

struct HeldLine {
  LogLevel level;
  Category category;
  std::string message;
};

/// The lines of this thread that wait for its outermost `DeferredLog`.
struct HeldLines {
  int depth = 0;
  std::vector<HeldLine> lines;
};

/// Empty whenever no `DeferredLog` is alive, so nothing is lost when its thread ends without destroying it.
thread_local Immortal<HeldLines> heldLines;

thread_local bool isCallingTheLogger = false;

void write(LogLevel level, std::string_view message, Category category) noexcept {
  const bool isNested = std::exchange(isCallingTheLogger, true);
  try {
    (*currentLogger().*level)(message, category);
  } catch (...) {
    // A failing logger must not change what the SDK does.
  }
  isCallingTheLogger = isNested;
}

}  // namespace

std::shared_ptr<KRLoggerProtocol> currentLogger() { return LoggerSlot::current(); }
bool isWithinLogger() { return isCallingTheLogger; }
void setCurrentLogger(std::shared_ptr<KRLoggerProtocol> logger) { LoggerSlot::replace(std::move(logger)); }
void setLoggingOptions(KRLoggingOptions options) { loggingOptions = options; }

DeferredLog::DeferredLog() noexcept { ++heldLines->depth; }

DeferredLog::~DeferredLog() {
  if (--heldLines->depth > 0) {
    return;
  }
  for (const HeldLine& line : std::exchange(heldLines->lines, {})) {
    write(line.level, line.message, line.category);
  }
}

void writeLog(LogLevel level, Category category, fmt::string_view format, fmt::format_args arguments) noexcept {
  try {
    std::string message = fmt::vformat(format, arguments);
    if (heldLines->depth > 0) {
      heldLines->lines.push_back({level, category, std::move(message)});
    } else {
      write(level, message, category);
    }
  } catch (...) {
    // A line that cannot be formatted or held is lost, and nothing else.
  }
}

}  // namespace krsdk
