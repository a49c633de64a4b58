#include "provider/support/trace.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>

#include <fmt/chrono.h>

#include <krsdk/result.h>

#include "platform/services.h"
#include "provider/support/config.h"

namespace krsdk::csp {
namespace {

constexpr std::array<std::string_view, 3> kContextNames{"cspi", "support", "capi20"};
constexpr auto kDefaultMask = static_cast<std::uint32_t>(TraceLevel::Error);

using Masks = std::array<std::uint32_t, kContextNames.size()>;

Masks read_masks() noexcept {
  Masks masks;
  masks.fill(kDefaultMask);
  (void)Result<void>::of([&] {
    for (std::size_t i = 0; i < masks.size(); ++i) {
      const auto mask = support_registry_get_long(fmt::format(R"(\config\debug\{})", kContextNames[i]));
      masks[i] = static_cast<std::uint32_t>(mask.value_or(kDefaultMask));
    }
  });
  return masks;
}

/// Read at a process's first trace, by each thread that comes before the reading is done, and without a static's
/// guard: the settings may wait for another process, and a child forked meanwhile would wait for ever for a reading
/// thread that it has not. It reads them itself.
constinit std::array<std::atomic<std::uint32_t>, kContextNames.size()> masks{};
constinit std::atomic<bool> masks_read = false;
/// The settings' own trace, while this thread reads them, goes by the default.
constinit thread_local bool reading_masks = false;

}  // namespace

bool support_print_is(TSupportDbContext context, TraceLevel level) noexcept {
  if (reading_masks) {
    return (kDefaultMask & static_cast<std::uint32_t>(level)) != 0;
  }
  if (!masks_read.load(std::memory_order_acquire)) {
    reading_masks = true;
    const Masks read = read_masks();
    reading_masks = false;
    for (std::size_t i = 0; i < masks.size(); ++i) {
      masks[i].store(read[i], std::memory_order_relaxed);
    }
    masks_read.store(true, std::memory_order_release);
  }
  return (masks[static_cast<std::size_t>(context)].load(std::memory_order_relaxed) &
          static_cast<std::uint32_t>(level)) != 0;
}

void write_trace(TSupportDbContext context, TraceLevel level, std::string_view function, int line,
                 fmt::string_view text, fmt::format_args arguments) noexcept {
  if (!support_print_is(context, level)) {
    return;
  }
  // The log may be the host's, and its failure is not that of the traced operation.
  (void)Result<void>::of([&] {
    using Type = platform::SystemLog::Type;
    const auto time = fmt::gmtime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    platform::systemLog()->write(
        "", "", level == TraceLevel::Error ? Type::error : Type::standard,
        fmt::format("{:%H:%M:%S} {}:{} p:{} t:{} {}: {}", time, kContextNames[static_cast<std::size_t>(context)], line,
                    ::getpid(), ::gettid(), function, fmt::vformat(text, arguments)));
  });
}

}  // namespace krsdk::csp
