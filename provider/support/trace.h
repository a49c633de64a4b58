#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

#include <fmt/core.h>

#include "provider/support/status.h"

// The provider's trace. It never changes a result, and no secret may be handed to it.
//
//     trace_warning("retry cnt = {}", retries);
//     return traced(NTE_BAD_DATA, "Bad blob version");

namespace krsdk::csp {

/// A trace context. The number under "\config\debug\" and its name is the mask of the levels that it writes.
enum class TSupportDbContext {
  Provider,   ///< "cspi"
  Support,    ///< "support"
  CryptoApi,  ///< "capi20"
};

enum class TraceLevel : std::uint32_t {
  Error = 0x01041041,
  Warning = 0x02082082,
  Call = 0x04104104,
  Log = 0x08208208,
  Trace = 0x10410410,
};

/// A format string, and the place in the code where it stands.
template <typename... Arguments>
struct LocatedFormat {
  template <typename Text>
  consteval LocatedFormat(const Text& literal, const char* caller = __builtin_FUNCTION(), int at = __builtin_LINE())
      : text{literal}, function{caller}, line{at} {}

  fmt::format_string<const Arguments&...> text;
  const char* function;
  int line;
};

template <typename... Arguments>
using TraceFormat = LocatedFormat<std::type_identity_t<Arguments>...>;

bool support_print_is(TSupportDbContext context, TraceLevel level) noexcept;

/// Writes one line to the system log, if the context traces that level.
void write_trace(TSupportDbContext context, TraceLevel level, std::string_view function, int line,
                 fmt::string_view text, fmt::format_args arguments) noexcept;

template <typename... Arguments>
void support_print(TSupportDbContext context, TraceLevel level, TraceFormat<Arguments...> format,
                   const Arguments&... arguments) {
  write_trace(context, level, format.function, format.line, format.text, fmt::make_format_args(arguments...));
}

template <typename... Arguments>
void trace_error(TraceFormat<Arguments...> format, const Arguments&... arguments) {
  support_print(TSupportDbContext::Provider, TraceLevel::Error, format, arguments...);
}

template <typename... Arguments>
void trace_warning(TraceFormat<Arguments...> format, const Arguments&... arguments) {
  support_print(TSupportDbContext::Provider, TraceLevel::Warning, format, arguments...);
}

template <typename... Arguments>
void trace_call(TraceFormat<Arguments...> format, const Arguments&... arguments) {
  support_print(TSupportDbContext::Provider, TraceLevel::Call, format, arguments...);
}

template <typename... Arguments>
void trace_log(TraceFormat<Arguments...> format, const Arguments&... arguments) {
  support_print(TSupportDbContext::Provider, TraceLevel::Log, format, arguments...);
}

/// Writes at `TraceLevel::Trace`.
template <typename... Arguments>
void trace(TraceFormat<Arguments...> format, const Arguments&... arguments) {
  support_print(TSupportDbContext::Provider, TraceLevel::Trace, format, arguments...);
}

/// Gives `status` back. If it is a failure, the line is written at the error level first.
template <typename... Arguments>
Status traced(Status status, TraceFormat<Arguments...> format, const Arguments&... arguments) {
  if (status.failed()) {
    trace_error(format, arguments...);
  }
  return status;
}

template <typename T, typename... Arguments>
Expected<T> traced(Expected<T> result, TraceFormat<Arguments...> format, const Arguments&... arguments) {
  if (result.failed()) {
    trace_error(format, arguments...);
  }
  return result;
}

}  // namespace krsdk::csp
