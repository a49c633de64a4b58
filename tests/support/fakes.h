#pragma once

#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include <krsdk/facade.h>
#include <krsdk/platform.h>
#include <krsdk/touch_entropy.h>

// Services that a test installs as a host would.

namespace krsdk::test {

/// A device clock that moves only when told to.
class FixedClock final : public platform::Clock {
 public:
  static std::shared_ptr<FixedClock> install(double secondsSince1970) {
    auto clock = std::make_shared<FixedClock>();
    clock->advance(secondsSince1970);
    platform::use(clock);
    return clock;
  }

  Date now() const override { return dateSince1970(seconds_); }
  void advance(double seconds) { seconds_ += seconds; }

 private:
  std::atomic<double> seconds_ = 0;
};

/// Keeps every message, as a line "level Category: text".
class RecordingLogger final : public KRLoggerProtocol {
 public:
  static std::shared_ptr<RecordingLogger> install() {
    auto logger = std::make_shared<RecordingLogger>();
    KRSDK::setLogger(logger);
    return logger;
  }

  void debug(std::string_view message, KRLoggingCategory category) override { record("debug", message, category); }
  void error(std::string_view message, KRLoggingCategory category) override { record("error", message, category); }
  void sensitive(std::string_view message, KRLoggingCategory category) override {
    record("sensitive", message, category);
  }

  std::string text() const {
    const std::scoped_lock lock{mutex_};
    return text_;
  }

 private:
  void record(std::string_view level, std::string_view message, KRLoggingCategory category) {
    const std::scoped_lock lock{mutex_};
    text_.append(level).append(" ").append(category.rawValue).append(": ").append(message).append("\n");
  }

  mutable std::mutex mutex_;
  std::string text_;
};

/// Sets a promise on the first call from any thread.
struct Signal {
  void operator()() const {
    std::call_once(*once, [&] { promise->set_value(); });
  }
  void await() const { promise->get_future().wait(); }

  std::shared_ptr<std::promise<void>> promise = std::make_shared<std::promise<void>>();
  std::shared_ptr<std::once_flag> once = std::make_shared<std::once_flag>();
};

enum class LineMatch { whole, start };

/// Runs `action` inside the SDK's work, whenever that logs the debug line `line`, or one that starts with it. Every
/// line goes on to `log`, if there is one, before the action runs.
inline void onLogLine(std::string line, std::function<void()> action, LineMatch match = LineMatch::whole,
                      std::shared_ptr<KRLoggerProtocol> log = nullptr) {
  struct Trigger final : KRLoggerProtocol {
    void debug(std::string_view message, KRLoggingCategory category) override {
      if (log) {
        log->debug(message, category);
      }
      if (match == LineMatch::whole ? message == line : message.starts_with(line)) {
        action();
      }
    }
    void error(std::string_view message, KRLoggingCategory category) override {
      if (log) {
        log->error(message, category);
      }
    }
    void sensitive(std::string_view message, KRLoggingCategory category) override {
      if (log) {
        log->sensitive(message, category);
      }
    }

    std::string line;
    std::function<void()> action;
    LineMatch match = LineMatch::whole;
    std::shared_ptr<KRLoggerProtocol> log;
  };
  const auto trigger = std::make_shared<Trigger>();
  trigger->line = std::move(line);
  trigger->action = std::move(action);
  trigger->match = match;
  trigger->log = std::move(log);
  KRSDK::setLogger(trigger);
}

/// A person who taps like a person, differently in each process. In the process that made it, the first showing waits
/// half-way through its touches until it is let go.
struct HeldTouchScreen final : platform::TouchEntropyScreen {
  void show(const std::function<bool(const platform::Touch&)>& collect, std::chrono::seconds /*timeout*/) override {
    ++showings;
    std::minstd_rand hand{static_cast<std::uint32_t>(::getpid())};  // NOLINT(cert-msc*): any taps will do.
    const auto offset = [&] { return static_cast<int>(hand() % 61) - 30; };
    const bool holds = ::getpid() == maker && !held.exchange(true);
    for (int taps = 1;; ++taps) {
      if (collect({std::chrono::microseconds{200000 + hand() % 100000}, offset(), offset()})) {
        return;
      }
      if (holds && taps == kTapsBeforeHolding) {
        showing.set_value();
        letGo.get_future().wait();
      }
    }
  }

  static constexpr int kTapsBeforeHolding = 20;
  const pid_t maker = ::getpid();
  std::atomic<bool> held = false;
  std::atomic<int> showings = 0;
  std::promise<void> showing;
  std::promise<void> letGo;
};

}  // namespace krsdk::test
