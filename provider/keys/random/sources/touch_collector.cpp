#include "provider/keys/random/sources/touch_collector.h"

#include <algorithm>

#include "platform/base/atomic.h"
#include "platform/base/immortal.h"
#include "provider/keys/random/statistics.h"
#include "provider/support/named_mutex.h"
#include "provider/support/resources.h"

namespace krsdk::csp {
namespace {

/// The first touches come after the user has read the screen, not after a tap: their delays are of no use.
constexpr std::size_t kWarmUpTouches = 2;
constexpr double kMinEntropyBits = 3;
constexpr std::size_t kLongestRunsStep = 16;
constexpr std::uint32_t kLowNibble = 0x0F;

/// The ways in which a byte is cut into nibbles: its halves, its bits 7, 6, 3, 2, and its bits 5, 4, 1, 0.
constexpr std::array<unsigned (*)(unsigned), 4> kNibbleStreams{
    [](unsigned byte) { return byte >> 4; },
    [](unsigned byte) { return byte; },
    [](unsigned byte) { return (byte >> 4 & 0b1100) | (byte >> 2 & 0b0011); },
    [](unsigned byte) { return (byte >> 2 & 0b1100) | (byte & 0b0011); },
};

bool nibbles_look_uniform(ByteView bytes) {
  NibbleCounts leading;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    leading.add(i % 2 == 0 ? bytes[i / 2] >> 4 : bytes[i / 2]);
  }
  return leading.look_uniform() && std::ranges::all_of(kNibbleStreams, [&](const auto nibble_of) {
           NibbleCounts counts;
           for (const std::uint8_t byte : bytes) {
             counts.add(nibble_of(byte));
           }
           return counts.look_uniform();
         });
}

bool runs_look_random(ByteView bytes) {
  for (std::size_t step = 1; step <= kLongestRunsStep; step *= 2) {
    for (std::size_t first = 0; first < step; ++first) {
      if (!passes_runs_test(bytes, first, step)) {
        return false;
      }
    }
  }
  return true;
}

Atomic<std::shared_ptr<platform::TouchEntropyScreen>>& host_screen() {
  static Immortal<Atomic<std::shared_ptr<platform::TouchEntropyScreen>>> screen;
  return *screen;
}

// Made at load, before any thread can fork: a child forked while another thread made it would wait for that thread
// for ever at its own first use.
[[maybe_unused]] const bool madeAtLoad = (host_screen(), true);

void show_dialog(TouchCollector& collector) {
  if (const auto screen = host_screen().load()) {
    screen->show([&](const platform::Touch& touch) { return collector.bio_next_step(touch); },
                 support_get_dialog_timeouts().full);
  }
}

}  // namespace

bool TouchCollector::bio_next_step(const platform::Touch& touch) {
  const std::uint32_t delay = std::exchange(previous_delay_, static_cast<std::uint32_t>(touch.sincePrevious.count()));
  if (complete() || ++touches_ <= kWarmUpTouches) {
    return complete();
  }
  const std::uint32_t x = static_cast<std::uint32_t>(touch.x) & kLowNibble;
  const std::uint32_t y = static_cast<std::uint32_t>(touch.y) & kLowNibble;
  xs_.push_back(x);
  ys_.push_back(y);
  delays_.push_back(delay);
  bytes_.append(std::array{static_cast<std::uint8_t>((x << 4 | y) ^ delay)});

  if (complete() && !batch_looks_random()) {
    xs_.clear();
    ys_.clear();
    delays_.clear();
    bytes_.resize(0);
  }
  return complete();
}

bool TouchCollector::batch_looks_random() const {
  return std::min({empirical_entropy(xs_), empirical_entropy(ys_), empirical_entropy(delays_)}) >= kMinEntropyBits &&
         nibbles_look_uniform(bytes()) && runs_look_random(bytes());
}

Status bio_rndm(MutableByteView output) {
  if (output.size() < kTouchBytesPerSeedBlock) {
    return ERROR_INVALID_PARAMETER;
  }
  const auto lock = ubi_mutex_lock("daduz_bio_mutex");
  if (lock.failed()) {
    return NTE_PROVIDER_DLL_FAIL;
  }
  TouchCollector collector{output.size()};
  show_dialog(collector);
  if (!collector.complete()) {
    return SCARD_W_CANCELLED_BY_USER;
  }
  std::ranges::copy(collector.bytes(), output.begin());
  return {};
}

}  // namespace krsdk::csp

void krsdk::platform::use(std::shared_ptr<TouchEntropyScreen> service) { csp::host_screen().store(std::move(service)); }
