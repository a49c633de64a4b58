#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <krsdk/csp/carrier_callbacks.h>

#include "provider/carriers/container/current_params.h"
#include "provider/carriers/modules/reader_list.h"
#include "tests/support/provider_test.h"

namespace krsdk::test {

/// The module "INTERCEPTED": the DUZUREV reader, except where a test answers in its place.
class InterceptedReader {
 public:
  /// Nothing lets the call through.
  using Answer = std::optional<std::uint32_t>;

  InterceptedReader();
  InterceptedReader(const InterceptedReader&) = delete;
  InterceptedReader& operator=(const InterceptedReader&) = delete;
  ~InterceptedReader();

  template <typename Record>
  void on(std::uint32_t code, std::function<Answer(Record&)> handler) {
    handlers_[code] = [handler](void* record) { return handler(*static_cast<Record*>(record)); };
  }
  void always(std::uint32_t code, std::uint32_t answer);
  /// Answers the next call only.
  void once(std::uint32_t code, std::uint32_t answer);
  void restore(std::uint32_t code) { handlers_.erase(code); }

  /// Those of the calls since the last look that have one of `codes`.
  std::vector<std::uint32_t> takeCalls(std::initializer_list<std::uint32_t> codes);

  std::uint32_t dispatch(void* instance, const csp::DispatchRequest& request);

 private:
  std::mutex mutex_;  ///< Another thread may call the module while a handler answers, or waits.
  std::map<std::uint32_t, std::function<Answer(void*)>> handlers_;
  std::vector<std::uint32_t> calls_;
};

/// A thread that registers a list of readers again, whole, and waits the first time that it makes the intercepted
/// module a call of `code` that `holds` picks, until it is let go: for a test in which another thread, or a fork, meets
/// a registration under way. Made once the thread waits.
template <typename Record>
class HeldRegistration {
 public:
  HeldRegistration(
      InterceptedReader& module, csp::SUPSYS_LIST& readers, std::uint32_t code,
      std::function<bool(const Record&)> holds = [](const Record& /*record*/) { return true; })
      : module_{module}, code_{code} {
    module.on<Record>(code, [this, holds = std::move(holds)](Record& record) -> InterceptedReader::Answer {
      if (std::this_thread::get_id() == registrar_.load() && holds(record)) {
        registrar_ = std::thread::id{};
        held_.set_value();
        goOn_.wait();
      }
      return std::nullopt;
    });
    registering_ = std::thread{[this, &readers] {
      registrar_ = std::this_thread::get_id();
      EXPECT_OK(rdr_register_all_ext(readers, {csp::RegistrationFlag::Strict, csp::RegistrationFlag::Force}));
    }};
    held_.get_future().wait();
  }
  HeldRegistration(const HeldRegistration&) = delete;
  HeldRegistration& operator=(const HeldRegistration&) = delete;
  ~HeldRegistration() {
    letGo();
    module_.restore(code_);
  }

  /// Lets the registration go on, and returns once it has ended.
  void letGo() {
    if (registering_.joinable()) {
      release_.set_value();
      registering_.join();
    }
  }

 private:
  InterceptedReader& module_;
  const std::uint32_t code_;
  std::atomic<std::thread::id> registrar_;
  std::promise<void> held_;
  std::promise<void> release_;
  const std::shared_future<void> goOn_ = release_.get_future().share();
  std::thread registering_;
};

/// Writes a module's section, with one connection.
void configureReader(const std::string& module, const std::string& connection = "Default");

csp::ModuleList registeredReaders(Flags<csp::RegistrationFlag> flags = csp::RegistrationFlag::Strict);
std::vector<std::string> namesIn(const csp::SUPSYS_LIST& readers);

std::filesystem::path ownKeysDirectory();

/// A carrier object on the intercepted reader, in its new folder "box.000".
struct CallLayerTest : ProviderTest {
  CallLayerTest();

  std::filesystem::path pathOf(csp::ContainerFile file) const;

  InterceptedReader module;
  csp::CARRIER_PROVIDER_CALLBACKS callbacks{};
  std::shared_ptr<csp::current_params> object;
  csp::current_params& carrier;
  csp::CarrierLock lock{carrier};

 private:
  std::shared_ptr<csp::current_params> createCarrier();
};

}  // namespace krsdk::test
