#pragma once

#include <memory>

#include <fmt/core.h>

#include <krsdk/logging.h>

namespace krsdk {

using Category = KRLoggingCategory;

/// Stands in a log line where a secret would.
inline constexpr std::string_view kWithheld = "<withheld>";

std::shared_ptr<KRLoggerProtocol> currentLogger();
/// A null pointer brings the built-in logger back.
void setCurrentLogger(std::shared_ptr<KRLoggerProtocol> logger);
void setLoggingOptions(KRLoggingOptions options);
/// Whether the calling thread is in the logger, called by the SDK.
bool isWithinLogger();

using LogLevel = void (KRLoggerProtocol::*)(std::string_view, KRLoggingCategory);

/// Holds back the lines that its thread logs while it lives; the outermost one writes them, in order, when it goes.
/// Take it before a lock that the host's logger might wait for through another thread, so that the logger is only
/// called once the lock is released:
///
///     const DeferredLog deferred;
///     const std::scoped_lock lock{mutex_};
class DeferredLog {
 public:
  DeferredLog() noexcept;
  ~DeferredLog();
  DeferredLog(const DeferredLog&) = delete;
  DeferredLog& operator=(const DeferredLog&) = delete;
};

/// Never throws, whatever the logger does.
void writeLog(LogLevel level, Category category, fmt::string_view format, fmt::format_args arguments) noexcept;

template <typename... Arguments>
void logDebug(Category category, fmt::format_string<const Arguments&...> format, const Arguments&... arguments) {
  writeLog(&KRLoggerProtocol::debug, category, format, fmt::make_format_args(arguments...));
}

template <typename... Arguments>
void logError(Category category, fmt::format_string<const Arguments&...> format, const Arguments&... arguments) {
  writeLog(&KRLoggerProtocol::error, category, format, fmt::make_format_args(arguments...));
}

template <typename... Arguments>
void logSensitive(Category category, fmt::format_string<const Arguments&...> format, const Arguments&... arguments) {
  writeLog(&KRLoggerProtocol::sensitive, category, format, fmt::make_format_args(arguments...));
}

}  // namespace krsdk
