#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "provider/support/paths.h"
#include "tests/provider/cards/card_test.h"
#include "tests/provider/split/split_test.h"
#include "tests/support/child_process.h"
#include "tests/support/scripted_plugin.h"

namespace krsdk::test {
namespace {

using namespace csp;
using card::kPin;

/// A card whose PIN nobody has presented yet, and a context that may show windows.
struct PinWindow : CardTest {
  explicit PinWindow(Flags<FkcFlag> abilities = {}) : CardTest{abilities} { token.reset(); }
  ~PinWindow() override { EXPECT_EQ(ui::pending(), 0U); }

  const Bytes key = createContainer("abc", kPin);
  const Context context = openContainer("abc", nullptr, 0);
};

struct SespakePinWindow : PinWindow {
  SespakePinWindow() : PinWindow{{FkcFlag::GeneratesKeys, FkcFlag::SecureMessaging}} {}
};

/// A container whose password the provider checks, and a context that may show windows.
struct SoftwarePinWindow : testing::Test {
  ~SoftwarePinWindow() override { EXPECT_EQ(ui::pending(), 0U); }

  static constexpr const char* kPassword = "1234";
  const Bytes key = createContainer("abc", kPassword);
  const Context context = openContainer("abc", nullptr, 0);
};

/// Beside the reader of software containers, one that keeps its containers under the key of an encryption carrier.
struct SoftwarePinWindowBesideAnHsm : testing::Test {
  SoftwarePinWindowBesideAnHsm() { addReader("HSM"); }
  ~SoftwarePinWindowBesideAnHsm() override { EXPECT_EQ(ui::pending(), 0U); }
};

/// Attaches the window that is shown to a provider-wide context, which then answers for it.
void attach(HCRYPTPROV answering, void* window) {
  CRYPT_PIN_DESCRIPTOR descriptor{CRYPT_PIN_WINDOW_ANSWER, {nullptr}};
  descriptor.window = {1, window, nullptr};
  EXPECT_EQ(setParameter(answering, PP_SET_PIN, &descriptor), ERROR_SUCCESS);
}

/// Delivers a PIN through a provider-wide context: to the window attached to it (`kind` 2), or to the one named (3).
std::uint32_t deliverPin(HCRYPTPROV through, std::uint8_t kind, void* window, std::uint32_t code, const char* pin) {
  const UiPinAnswer answer{code, 0, static_cast<std::uint32_t>(std::strlen(pin)), 0, pin, 0};
  CRYPT_PIN_DESCRIPTOR descriptor{CRYPT_PIN_WINDOW_ANSWER, {nullptr}};
  descriptor.window = {kind, window, &answer};
  return setParameter(through, PP_SET_PIN, &descriptor);
}

/// What a plug-in keeps of a window after it has closed: its handle and callbacks. The configuration itself lives only
/// as long as the window.
struct ClosedWindow {
  explicit ClosedWindow(const ui::Window& shown) : config{*shown.config}, window{shown} { window.config = &config; }

  UiPinWindowConfig config;
  ui::Window window;
};

/// The tries left and the most there are, as a window sees them before the first wrong PIN and after each.
using Countdown = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

/// Types wrong PINs into the window until the credential blocks. Each wrong one is refused as `refusals` says, and
/// the right one is then refused too. What the window learns, a context that answers for it learns alike.
void countDown(HCRYPTPROV context, ByteView key, const Countdown& countdown, const std::vector<CspError>& refusals,
               const char* right) {
  const Context answering = acquire();
  ui::expect(ui::WindowKind::Pin, [&](const ui::Window& window) {
    attach(answering, window.context);
    for (std::size_t attempt = 0; attempt < countdown.size(); ++attempt) {
      const UiCredentialState state = window.state();
      EXPECT_EQ(getParameter(answering, PP_PIN_INFO), Bytes(reinterpret_cast<const std::uint8_t*>(&state),
                                                            reinterpret_cast<const std::uint8_t*>(&state + 1)));
      EXPECT_EQ(std::pair(state.tries_left, state.max_tries), countdown[attempt]) << attempt;
      const bool blocked = attempt + 1 == countdown.size();
      EXPECT_EQ(state.flags & kUiCredentialBlocked, blocked ? kUiCredentialBlocked : 0U) << attempt;
      EXPECT_EQ(state.flags & kUiCredentialNeeded, kUiCredentialNeeded) << attempt;
      if (!blocked) {
        EXPECT_EQ(window.typePin("000000"), refusals.at(attempt)) << attempt;
      }
    }
    EXPECT_EQ(window.typePin(right), SCARD_W_CHV_BLOCKED);
    return SCARD_W_CANCELLED_BY_USER;
  });
  EXPECT_EQ(signingError(context, key), SCARD_W_CANCELLED_BY_USER);
}

TEST_F(SoftwarePinWindow, CountsDownTheTriesThatTheProviderLeaves) {
  countDown(context, key, {{5, 5}, {4, 5}, {3, 5}, {2, 5}, {1, 5}, {0, 5}}, std::vector(5, SCARD_W_WRONG_CHV),
            kPassword);
}

TEST_F(PinWindow, CountsDownTheTriesThatTheCardLeaves) {
  countDown(context, key, {{10, 10}, {2, 10}, {1, 10}, {0, 10}},
            {SCARD_W_WRONG_CHV, SCARD_W_WRONG_CHV, SCARD_W_CHV_BLOCKED}, kPin);
}

TEST_F(SespakePinWindow, CountsDownTheFewestLoginsThatTheCardLeaves) {
  countDown(context, key, {{3, 3}, {2, 2}, {1, 1}, {0, 0}}, {SCARD_W_WRONG_CHV, SCARD_W_WRONG_CHV, SCARD_W_CHV_BLOCKED},
            kPin);
}

TEST_F(SespakePinWindow, ShowsTheCardsCounters) {
  ui::expect(ui::WindowKind::Pin, [&](const ui::Window& window) {
    // Counters that cannot be read for a blocked card leave the window nothing to go on.
    token.interference = card::SimulatedCard::answering(READER_FUN_GET_PARAM, SCARD_W_CHV_BLOCKED);
    UiCredentialState unknown{};
    EXPECT_EQ(window.config->get_auth_info(window.context, &unknown), ERROR_INVALID_STATE);
    token.interference = nullptr;
    EXPECT_EQ(window.typePin("000000"), SCARD_W_WRONG_CHV);
    const UiCredentialState state = window.state();
    EXPECT_EQ(std::vector(std::begin(state.counters), std::end(state.counters)),
              (std::vector<std::uint32_t>{card::kTries - 1, card::kSespakeLogins, token.sespakeLoginsLeft}));
    return window.typePin(kPin);
  });
  EXPECT_TRUE(signsUnder(context, key));
}

/// Opens a container on the card whose window offers the PUK to unblock the PIN, and shows what the window is told of
/// the PUK before and after each of `wrongPuks`. The window cancels.
std::vector<UiCredentialState> unblockingStates(card::SimulatedCard& token, const std::string& name,
                                                const std::vector<std::uint32_t>& wrongPuks) {
  token.passwordFeatures = {ReaderPasswordFlag::UnblockByChange, ReaderPasswordFlag::UnblockByClearingTries};
  const Bytes key = createContainer(name, kPin);
  const Context context = openContainer(name, nullptr, 0);
  std::vector<UiCredentialState> states;
  for (std::size_t shown = 0; shown <= wrongPuks.size(); ++shown) {
    token.reset();
    if (shown > 0) {
      const CRYPT_AUTH_CHANGE wrong{AuthOperation::Text, {}, {CardTest::kPukKind, "00000000"}};
      EXPECT_EQ(CardTest::perform(context, wrong), wrongPuks[shown - 1]);
    }
    ui::expect(ui::WindowKind::Pin, [&](const ui::Window& window) {
      EXPECT_EQ(window.config->unblocking_code & 0xF0, 0x10U);
      states.push_back(window.state());
      return SCARD_W_CANCELLED_BY_USER;
    });
    EXPECT_EQ(signingError(context, key), SCARD_W_CANCELLED_BY_USER);
  }
  return states;
}

TEST_F(PinWindow, ShowsTheTriesOfThePukThatWouldUnblockIt) {
  const std::vector<UiCredentialState> states =
      unblockingStates(token, "def", {SCARD_W_WRONG_CHV, SCARD_W_WRONG_CHV, SCARD_W_CHV_BLOCKED});
  ASSERT_EQ(states.size(), 4U);
  for (std::size_t wrong = 1; wrong < states.size(); ++wrong) {
    EXPECT_EQ(states[wrong].unblocking_tries_left, card::kTries - wrong) << wrong;
  }
  EXPECT_EQ(states[1].flags & (kUiUnblockingNeeded | kUiUnblockingBlocked), kUiUnblockingNeeded);
  EXPECT_EQ(states[3].flags & (kUiUnblockingNeeded | kUiUnblockingBlocked), kUiUnblockingBlocked);

  // A PUK whose state is none that the window could act on leaves the window nothing to go on.
  token.puk.tries = card::kTries;
  const Bytes key = createContainer("ghi", kPin);
  const Context unknown = openContainer("ghi", nullptr, 0);
  token.reset();
  ui::expect(ui::WindowKind::Pin, [&](const ui::Window& window) {
    token.interference = card::SimulatedCard::answering(READER_FUN_GET_PARAM, NTE_BAD_DATA);
    UiCredentialState state{};
    EXPECT_EQ(window.config->get_auth_info(window.context, &state), ERROR_INVALID_STATE);
    token.interference = nullptr;
    return SCARD_W_CANCELLED_BY_USER;
  });
  EXPECT_EQ(signingError(unknown, key), SCARD_W_CANCELLED_BY_USER);
}

TEST_F(PinWindow, CountsNoTriesOfAPukThatTheCardChecksByItself) {
  token.pukMethod = AuthMethod::Self;
  const std::vector<UiCredentialState> states = unblockingStates(token, "def", {});
  ASSERT_EQ(states.size(), 1U);
  EXPECT_EQ(states[0].unblocking_tries_left, 3U);
  EXPECT_EQ(states[0].flags & (kUiUnblockingNeeded | kUiUnblockingBlocked), 0U);
}

TEST_F(SespakePinWindow, ShowsTheCountersOfThePukThatWouldUnblockIt) {
  token.pukMethod = AuthMethod::Sespake;
  token.puk.tries = 2;
  const std::vector<UiCredentialState> states = unblockingStates(token, "def", {});
  ASSERT_EQ(states.size(), 1U);
  const UiCredentialState& state = states[0];
  EXPECT_EQ(std::vector(std::begin(state.unblocking_counters), std::end(state.unblocking_counters)),
            (std::vector<std::uint32_t>{2, card::kSespakeLogins, card::kSespakeLogins}));
  EXPECT_EQ(state.unblocking_tries_left, 2U);
  EXPECT_EQ(std::vector(std::begin(state.counters), std::end(state.counters)),
            (std::vector<std::uint32_t>{card::kTries, card::kSespakeLogins, token.sespakeLoginsLeft}));
  EXPECT_EQ(state.flags & (kUiUnblockingNeeded | kUiUnblockingBlocked), kUiUnblockingNeeded);
}

TEST_F(SoftwarePinWindow, ThatHasClosedIsReachedByNoLateAnswerWhileAnotherIsShown) {
  const Bytes otherKey = createContainer("xyz", "5678");
  const Context other = openContainer("xyz", nullptr, 0);
  const Context answering = acquire();
  std::optional<ClosedWindow> closed;
  ui::expect(ui::WindowKind::Pin, [&](const ui::Window& window) {
    closed.emplace(window);
    attach(answering, window.context);
    return SCARD_W_CANCELLED_BY_USER;
  });
  EXPECT_EQ(signingError(context, key), SCARD_W_CANCELLED_BY_USER);
  ui::expect(ui::WindowKind::Pin, [&](const ui::Window& window) {
    EXPECT_NE(window.context, closed->window.context);
    // The plug-in types the first container's password into the first window, by its callback, through the context
    // that is still attached to it, and by naming it.
    EXPECT_EQ(closed->window.typePin(kPassword), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(deliverPin(answering, 2, nullptr, closed->config.code, kPassword), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(deliverPin(answering, 3, closed->window.context, closed->config.code, kPassword),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(window.state().tries_left, 5U);
    return window.typePin("5678");
  });
  EXPECT_TRUE(signsUnder(other, otherKey));
}

TEST_F(SespakePinWindow, KeepsNoContextThatEndsEveryChannelWaitingAndEndsItsOwnWhenItIsLetGo) {
  ASSERT_EQ(presentPin(context, kPin), ERROR_SUCCESS);
  ASSERT_TRUE(token.protectsTraffic);
  std::promise<std::uint32_t> cleared;
  std::thread clearing;
  ui::expect(ui::WindowKind::Pin, [&](const ui::Window& /*window*/) {
    clearing = std::thread{[&cleared] { cleared.set_value(setParameter(acquire(), PP_CLEAR_PASSWORDS)); }};
    std::future<std::uint32_t> answer = cleared.get_future();
    EXPECT_EQ(answer.wait_for(std::chrono::seconds{30}), std::future_status::ready);
    EXPECT_EQ(answer.get(), ERROR_SUCCESS);
    EXPECT_TRUE(token.protectsTraffic);  // It is in use.
    return SCARD_W_CANCELLED_BY_USER;
  });
  const CRYPT_PIN_DESCRIPTOR ask{CRYPT_PIN_ASK, {nullptr}};
  EXPECT_EQ(setParameter(context, PP_CHANGE_PIN, &ask), SCARD_W_CANCELLED_BY_USER);
  clearing.join();
  EXPECT_FALSE(token.protectsTraffic);
}

TEST_F(SoftwarePinWindow, AsksForNoPasswordOnceTheRightOneIsTyped) {
  ui::expect(ui::WindowKind::Pin, [&](const ui::Window& window) {
    EXPECT_EQ(window.state().flags, kUiCredentialNeeded);
    EXPECT_EQ(window.typePin(kPassword), ERROR_SUCCESS);
    EXPECT_EQ(window.state().flags, 0U);
    return ERROR_SUCCESS;
  });
  EXPECT_TRUE(signsUnder(context, key));
}

/// Whether another process waits for one of the provider's named mutexes.
bool anotherProcessWaitsForALock() {
  for (const auto& entry : std::filesystem::directory_iterator{csp_get_paths().tmp}) {
    if (entry.path().extension() == ".mutex" &&
        std::ranges::any_of(lockWaiters(entry.path()), [](pid_t waiter) { return waiter != ::getpid(); })) {
      return true;
    }
  }
  return false;
}

/// A thread of this process that waits in a PIN window, which its `call` shows, until a child forked meanwhile waits
/// for the lock that the thread keeps, as another process would, or has ended.
class HeldInAWindow {
 public:
  explicit HeldInAWindow(std::function<void()> call, ui::Answer answer = cancelled) {
    ui::expect(ui::WindowKind::Pin, [this, answer = std::move(answer)](const ui::Window& window) {
      shown_.set_value();
      letGo_.get_future().wait();
      return answer(window);
    });
    holder_ = std::thread{std::move(call)};
    shown_.get_future().wait();
  }
  HeldInAWindow(const HeldInAWindow&) = delete;
  HeldInAWindow& operator=(const HeldInAWindow&) = delete;
  ~HeldInAWindow() {
    if (!isLetGo_) {
      letGo_.set_value();
    }
    if (holder_.joinable()) {
      holder_.join();
    }
  }

  /// A call that shows the window: a change of the context's PIN, which the window cancels.
  static std::function<void()> changingThePinOf(const Context& context) {
    return [&context] {
      const CRYPT_PIN_DESCRIPTOR ask{CRYPT_PIN_ASK, {nullptr}};
      EXPECT_EQ(setParameter(context, PP_CHANGE_PIN, &ask), SCARD_W_CANCELLED_BY_USER);
    };
  }

  /// Runs `inChild` in a forked child under its alarm, lets the window go once the child waits for the thread's lock or
  /// has ended, and gives what `runForked` gives once the thread has ended too.
  int fork(const std::function<void()>& inChild) {
    std::atomic<bool> childEnded = false;
    std::thread lettingGo{[&] {
      while (!childEnded && !anotherProcessWaitsForALock()) {
        std::this_thread::yield();
      }
      isLetGo_ = true;
      letGo_.set_value();
    }};
    const int outcome = runForked([&] {
      ::alarm(kForkedChildPatienceSeconds);
      inChild();
    });
    childEnded = true;
    lettingGo.join();
    holder_.join();
    return outcome;
  }

 private:
  static std::uint32_t cancelled(const ui::Window& /*window*/) { return SCARD_W_CANCELLED_BY_USER; }

  std::promise<void> shown_;
  std::promise<void> letGo_;
  bool isLetGo_ = false;
  std::thread holder_;
};

// A host may fork while a thread of its own waits for a person in a window, holding the context and its carrier. The
// child works with that context, another of the container, and their keys and hashes, but never with the hash that the
// thread was signing: it may be half changed.
TEST_F(SoftwarePinWindow, AForkedChildUsesTheContextThatAThreadOfItsParentHeldInTheWindow) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  constexpr std::string_view kPayment = "a payment";
  const struct {
    const char* name;
    bool changesThePin;     ///< The thread's call is on the context itself; else it signs a hash.
    bool childUsesAnother;  ///< The child uses another context of the same container.
  } cases[] = {
      {"signing, the child uses that context", false, false},
      {"signing, the child uses another of the container", false, true},
      {"changing the PIN", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string container = fmt::format("fork{}", &c - cases);
    const Bytes publicKey = createContainer(container, kPassword);
    const Context held = openContainer(container, nullptr, 0);
    const Context beside = openContainer(container, nullptr, 0);
    const Context& used = c.childUsesAnother ? beside : held;
    const Hash signing = hashOf(held, asBytes(kPayment));
    const Hash other = hashOf(used, asBytes(kPayment));
    const Key sessionKey = generateKey(used, CALG_G28147);
    const std::function<void()> signingThePayment = [&] {
      EXPECT_EQ(signatureError(signing, publicKey, kPayment), ERROR_SUCCESS);
    };
    HeldInAWindow window{c.changesThePin ? HeldInAWindow::changingThePinOf(held) : signingThePayment,
                         [&](const ui::Window& shown) {
                           return c.changesThePin ? SCARD_W_CANCELLED_BY_USER : shown.typePin(kPassword);
                         }};

    const int outcome = window.fork([&] {
      if (!c.changesThePin && !c.childUsesAnother) {
        EXPECT_EQ(errorOf(CryptHashData(signing, asBytes(kPayment).data(), 1, 0)), NTE_BAD_HASH_STATE);
        EXPECT_EQ(signatureError(signing, publicKey, kPayment), NTE_BAD_HASH_STATE);
        EXPECT_EQ(errorOf(CryptDuplicateHash(signing, nullptr, 0, Hash{}.out())), NTE_BAD_HASH_STATE);
      }
      ASSERT_EQ(presentPin(used, kPassword), ERROR_SUCCESS);
      EXPECT_EQ(signatureError(other, publicKey, kPayment), ERROR_SUCCESS);
      EXPECT_TRUE(signsUnder(used, publicKey));
      Bytes data(8);
      std::uint32_t length = 8;
      EXPECT_TRUE(CryptEncrypt(sessionKey, 0, true, 0, data.data(), &length, 8));
    });
    EXPECT_EQ(outcome, 0) << (outcome == -SIGALRM ? "the child waited for ever" : "");
    ASSERT_EQ(presentPin(used, kPassword), ERROR_SUCCESS);
    EXPECT_TRUE(signsUnder(used, publicKey));
  }
}

// A container leans on the one that stands in for its password, and on a reader that demands one on its encryption
// carrier, and takes their locks too. A host may fork while a thread of its own holds the one leaned on, in a window:
// the child opens the leaning one afresh, with a fresh one to lean on.
TEST_F(SoftwarePinWindowBesideAnHsm, AForkedChildUsesAContainerThatLeansOnOneThatAThreadOfItsParentHeldInTheWindow) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  constexpr const char* kGuardPassword = "guard";
  constexpr const char* kLeaningPassword = "5678";
  const auto standIn = [](HCRYPTPROV leaning, HCRYPTPROV guard) {
    CRYPT_PIN_DESCRIPTOR descriptor{CRYPT_PIN_CONTAINER, {}};
    descriptor.context = guard;
    return setParameter(leaning, PP_SET_PIN, &descriptor);
  };
  const struct {
    const char* name;
    std::string guard;
    std::string leaning;
    const char* leaningPassword;
    bool standsIn;  ///< The guard stands in for the password; else it is the encryption carrier.
  } cases[] = {
      {"stand-in", R"(\\.\DUZUREV\guard)", R"(\\.\DUZUREV\leaning)", "", true},
      {"encryption carrier", R"(\\.\DUZUREV\protector)", R"(\\.\HSM\protected)", kLeaningPassword, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes publicKey;
    {
      const Context guard = newContainer(c.guard, kGuardPassword);
      generateKey(guard, AT_KEYEXCHANGE);
      if (c.standsIn) {
        const Context leaning = newContainer(c.leaning);
        ASSERT_EQ(standIn(leaning, guard), ERROR_SUCCESS);
        publicKey = generateSignatureKey(leaning);
      } else {
        ASSERT_EQ(setParameter(guard, PP_ENCRYPTION_CARRIER), ERROR_SUCCESS);
        publicKey = createContainer(c.leaning, kLeaningPassword);
      }
    }
    const Context guard = openContainer(c.guard, kGuardPassword);
    const Context leaning = openContainer(c.leaning, c.leaningPassword);
    if (c.standsIn) {
      ASSERT_EQ(standIn(leaning, guard), ERROR_SUCCESS);
    } else {
      ASSERT_EQ(setParameter(guard, PP_ENCRYPTION_CARRIER), ERROR_SUCCESS);
      ASSERT_TRUE(signsUnder(leaning, publicKey));  // It has found its encryption carrier.
    }
    const Context held = openContainer(c.guard, nullptr, 0);
    HeldInAWindow window{HeldInAWindow::changingThePinOf(held)};

    // The child waits for the guard's own lock, which the thread keeps. A presentation reads the leaning one's files
    // again, with the one that it leans on.
    const int outcome = window.fork([&] {
      const Context childsGuard = openContainer(c.guard, kGuardPassword);
      ASSERT_EQ(presentPin(leaning, c.leaningPassword), ERROR_SUCCESS);
      EXPECT_TRUE(signsUnder(leaning, publicKey));
      EXPECT_TRUE(signsUnder(openContainer(c.leaning, c.leaningPassword), publicKey));
    });
    EXPECT_EQ(outcome, 0) << (outcome == -SIGALRM ? "the child waited for ever" : "");
    EXPECT_TRUE(signsUnder(leaning, publicKey));
  }
}

struct SplitPinWindow : SplitTest {
  ~SplitPinWindow() override { EXPECT_EQ(ui::pending(), 0U); }
};

// A host may fork while a thread of its own holds a part of a split key in a window. A child that gives that context
// as a part uses it for the first time there, and opens it afresh.
TEST_F(SplitPinWindow, AForkedChildGivesAsAPartAContextThatAThreadOfItsParentHeldInTheWindow) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  constexpr const char* kMain = R"(\\.\DUZUREV\main)";
  Bytes publicKey;
  {
    const Context main = acquire(kMain, CRYPT_NEWKEYSET);
    ASSERT_EQ(giveParts(main, PP_SET_PIN, Parts::create("AB").handles()), ERROR_SUCCESS);
    publicKey = generateSignatureKey(main);
  }
  const Parts parts = Parts::open("AB");
  const Context held = openContainer(partName('A'), nullptr, 0);
  HeldInAWindow window{HeldInAWindow::changingThePinOf(held)};

  // The child waits for the part's own lock, which the thread keeps.
  const int outcome = window.fork([&] {
    const Context main = openContainer(kMain);
    const std::vector<std::uint32_t> given{static_cast<std::uint32_t>(HCRYPTPROV{held}), parts.handles()[1]};
    ASSERT_EQ(giveParts(main, PP_SET_PIN, given), ERROR_SUCCESS);
    EXPECT_TRUE(signsUnder(main, publicKey));
  });
  EXPECT_EQ(outcome, 0) << (outcome == -SIGALRM ? "the child waited for ever" : "");
  EXPECT_EQ(signingErrorFrom(kMain, "AB", publicKey), ERROR_SUCCESS);
}

TEST_F(PinWindow, SaysWhenTheCardIsWriteProtected) {
  ui::expect(ui::WindowKind::Pin, [&](const ui::Window& window) {
    token.interference = card::SimulatedCard::answering(READER_FUN_GET_PARAM, SCARD_E_READ_ONLY_CARD);
    EXPECT_EQ(window.state().flags & kUiWriteProtected, kUiWriteProtected);
    token.interference = nullptr;
    return SCARD_W_CANCELLED_BY_USER;
  });
  EXPECT_EQ(signingError(context, key), SCARD_W_CANCELLED_BY_USER);
}

TEST_F(PinWindow, TakesAWrongThenARightPinAndSigns) {
  ui::expect(ui::WindowKind::Pin, [&](const ui::Window& window) {
    EXPECT_EQ(window.config->kind, UiPinWindowKind::Current);
    EXPECT_STREQ(window.config->title, "PIN - Key carrier");
    EXPECT_EQ(window.state().flags & kUiCredentialNeeded, kUiCredentialNeeded);
    EXPECT_EQ(window.typePin("0000"), SCARD_W_WRONG_CHV);
    EXPECT_EQ(window.state().tries_left, card::kTries - 1);
    EXPECT_EQ(window.typePin(kPin), ERROR_SUCCESS);
    EXPECT_EQ(window.state().flags & kUiCredentialNeeded, 0U);
    return ERROR_SUCCESS;
  });
  EXPECT_TRUE(signsUnder(context, key));
  EXPECT_EQ(token.pin.tries, card::kTries);
}

TEST_F(PinWindow, TakesThePinFromAnotherThread) {
  ui::expect(ui::WindowKind::Pin, [&](const ui::Window& window) {
    std::uint32_t answer = 0;
    std::thread{[&] { answer = window.typePin(kPin); }}.join();
    return answer;
  });
  EXPECT_TRUE(signsUnder(context, key));
}

/// Whether the thread `id` of this process is asleep, as one that waits for a lock or a condition is.
bool isAsleep(pid_t id) {
  std::ifstream stat{"/proc/self/task/" + std::to_string(id) + "/stat"};
  const std::string line{std::istreambuf_iterator<char>{stat}, {}};
  const std::size_t name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() &&
         (line[name_end + 2] == 'S' || line[name_end + 2] == 'D');
}

TEST_F(PinWindow, ThatClosesWhileItsPinIsStillBeingCheckedWaitsForTheCheck) {
  // The plug-in's thread is held in the card, inside the callback, until the window is gone and its opener is seen
  // waiting: an opener that went on instead would have returned by the time the card answers.
  const pid_t opener = gettid();
  std::mutex mutex;
  std::condition_variable changed;
  bool inCard = false;
  bool released = false;
  std::atomic<bool> openerReturned = false;
  std::atomic<bool> openerGoneWhileInCard = false;
  std::promise<std::shared_ptr<ClosedWindow>> closed;
  std::thread plugin;
  std::uint32_t typed = 0;
  ui::expect(ui::WindowKind::Pin, [&](const ui::Window& window) {
    token.interference = [&](std::uint32_t /*code*/) {
      std::unique_lock lock{mutex};
      inCard = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
      openerGoneWhileInCard = openerGoneWhileInCard || openerReturned;
      return ERROR_SUCCESS;
    };
    plugin = std::thread{[&typed, window] { typed = window.typePin(kPin); }};
    std::unique_lock lock{mutex};
    changed.wait(lock, [&] { return inCard; });
    closed.set_value(std::make_shared<ClosedWindow>(window));
    return SCARD_W_CANCELLED_BY_USER;
  });
  std::thread latecomer{[&] {
    const std::shared_ptr<ClosedWindow> late = closed.get_future().get();
    while (late->config.get_auth_info(late->window.context, nullptr) != ERROR_INVALID_PARAMETER) {
      std::this_thread::yield();  // It is still open.
    }
    EXPECT_EQ(late->window.typePin("0000"), ERROR_INVALID_PARAMETER);
    while (!isAsleep(opener)) {
      std::this_thread::yield();
    }
    const std::scoped_lock lock{mutex};
    released = true;
    changed.notify_all();
  }};
  EXPECT_EQ(signingError(context, key), SCARD_W_CANCELLED_BY_USER);
  openerReturned = true;
  latecomer.join();
  plugin.join();
  token.interference = nullptr;
  EXPECT_EQ(typed, ERROR_SUCCESS);
  EXPECT_FALSE(openerGoneWhileInCard);
  EXPECT_EQ(token.pin.tries, card::kTries);  // The late one was never tried.
}

// A host may fork inside its window while a thread of its plug-in is in a callback, here checking the PIN with the
// card. The child's window closes at once: its opener waits for no callback, which would be the parent's thread, and
// signs nothing; the parent's window takes the PIN.
TEST_F(PinWindow, ThatAForkedChildClosesWaitsForNoCallbackOfTheParent) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  const pid_t parent = ::getpid();
  std::mutex mutex;
  std::condition_variable changed;
  bool inCard = false;
  bool released = false;
  std::thread plugin;
  std::uint32_t typed = 0;
  pid_t child = 0;
  ui::expect(ui::WindowKind::Pin, [&](const ui::Window& window) -> std::uint32_t {
    token.interference = [&](std::uint32_t /*code*/) {
      std::unique_lock lock{mutex};
      inCard = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
      return ERROR_SUCCESS;
    };
    plugin = std::thread{[&typed, window] { typed = window.typePin(kPin); }};
    {
      std::unique_lock lock{mutex};
      changed.wait(lock, [&] { return inCard; });
    }
    std::cout.flush();
    child = ::fork();
    if (child == 0) {
      ::alarm(kForkedChildPatienceSeconds);
      return SCARD_W_CANCELLED_BY_USER;
    }
    {
      const std::scoped_lock lock{mutex};
      released = true;
      changed.notify_all();
    }
    plugin.join();
    return typed;
  });
  const std::uint32_t signing = signingError(context, key);
  if (::getpid() != parent) {
    EXPECT_EQ(signing, SCARD_W_CANCELLED_BY_USER);
    std::cout.flush();
    ::_exit(HasFailure() ? EXIT_FAILURE : EXIT_SUCCESS);
  }
  token.interference = nullptr;
  EXPECT_EQ(signing, ERROR_SUCCESS);
  int status = 0;
  ASSERT_EQ(TEMP_FAILURE_RETRY(::waitpid(child, &status, 0)), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM ? "the child waited for ever" : "");
}

TEST_F(PinWindow, ThatIsCancelledSignsNothingAndTakesNoLateAnswer) {
  std::optional<ClosedWindow> closed;
  ui::expect(ui::WindowKind::Pin, [&](const ui::Window& window) {
    closed.emplace(window);
    return SCARD_W_CANCELLED_BY_USER;
  });
  EXPECT_EQ(signingError(context, key), SCARD_W_CANCELLED_BY_USER);
  EXPECT_EQ(closed->window.typePin(kPin), ERROR_INVALID_PARAMETER);
  UiCredentialState state{};
  EXPECT_EQ(closed->config.get_auth_info(nullptr, &state), NTE_BAD_UID);

  EXPECT_EQ(signingError(openContainer("abc"), key), NTE_SILENT_CONTEXT);  // Shows no window.
}

TEST_F(PinWindow, TakesThePinFromAContextThatAnswersForItUntilItCloses) {
  const Context answering = acquire();
  const auto deliver = [&](HCRYPTPROV through, std::uint8_t kind, void* window, const char* pin) {
    return deliverPin(through, kind, window, 0x22, pin);
  };
  void* shown = nullptr;
  ui::expect(ui::WindowKind::Pin, [&](const ui::Window& window) {
    shown = window.context;
    EXPECT_EQ(window.config->code, 0x22U);
    EXPECT_EQ(deliver(answering, 2, nullptr, kPin), NTE_BAD_KEY_STATE);  // Nothing is attached yet.
    EXPECT_EQ(deliver(answering, 1, &shown, kPin), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(deliver(answering, 1, window.context, kPin), ERROR_SUCCESS);
    // The window is this process's: a child that the host forks meanwhile reaches it neither way.
    EXPECT_EQ(runForked([&] {
                EXPECT_EQ(deliver(answering, 2, nullptr, kPin), ERROR_INVALID_PARAMETER);
                EXPECT_EQ(deliver(answering, 3, window.context, kPin), ERROR_INVALID_PARAMETER);
              }),
              0);
    EXPECT_EQ(deliver(context, 2, nullptr, kPin), NTE_BAD_TYPE);
    EXPECT_EQ(deliver(answering, 2, nullptr, "0000"), SCARD_W_WRONG_CHV);
    return deliver(answering, 2, nullptr, kPin);
  });
  EXPECT_TRUE(signsUnder(context, key));
  EXPECT_EQ(deliver(answering, 2, nullptr, kPin), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(deliver(answering, 3, shown, kPin), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(deliver(answering, 0, nullptr, kPin), ERROR_SUCCESS);
  EXPECT_EQ(deliver(answering, 2, nullptr, kPin), NTE_BAD_KEY_STATE);
}

TEST_F(PinWindow, ChangesThePinOnTheAuthorityOfTheOldOne) {
  const Context changing = openContainer("abc", kPin, 0);
  ui::expect(ui::WindowKind::Pin, [&](const ui::Window& window) {
    EXPECT_EQ(window.config->kind, UiPinWindowKind::New);
    EXPECT_EQ(window.changePin("4321", std::pair{std::uint8_t{0x77}, std::string{kPin}}), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(window.changePin("4321", std::pair{static_cast<std::uint8_t>(window.config->code), std::string{kPin}}),
              ERROR_SUCCESS);
    return ERROR_SUCCESS;
  });
  const CRYPT_PIN_DESCRIPTOR ask{CRYPT_PIN_ASK, {nullptr}};
  EXPECT_EQ(setParameter(changing, PP_CHANGE_PIN, &ask), ERROR_SUCCESS);
  EXPECT_EQ(token.pin.text, "4321");
  EXPECT_EQ(setParameter(openContainer("abc", nullptr, CRYPT_SILENT), PP_CHANGE_PIN, &ask), NTE_SILENT_CONTEXT);
}

TEST_F(PinWindow, ThatChangesThePinSaysWhichLoginTheCardWantsFirst) {
  token.passwordFeatures = {ReaderPasswordFlag::UnblockByChange, ReaderPasswordFlag::UnblockByClearingTries};
  createContainer("def", kPin);
  const Context changing = openContainer("def", kPin, 0);
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {READER_LOGIN_CARRIER_PIN, SCARD_W_CARD_NOT_AUTHENTICATED},  // The window's own credential.
      {READER_LOGIN_PUK, SCARD_W_CHV_BLOCKED},                     // The one that unblocks it.
      {READER_LOGIN_USER1, ERROR_INVALID_STATE},                   // One that the window knows nothing of.
  };
  ui::expect(ui::WindowKind::Pin, [&](const ui::Window& window) {
    EXPECT_EQ(window.config->unblocking_code, 0x12U);
    for (const auto& [demanded, told] : cases) {
      token.interference = card::SimulatedCard::answering(READER_FUN_AUTH_CHANGE_EX, demanded);
      EXPECT_EQ(window.changePin("4321", std::pair{static_cast<std::uint8_t>(window.config->code), std::string{kPin}}),
                told)
          << std::hex << demanded;
    }
    token.interference = nullptr;
    return SCARD_W_CANCELLED_BY_USER;
  });
  const CRYPT_PIN_DESCRIPTOR ask{CRYPT_PIN_ASK, {nullptr}};
  EXPECT_EQ(setParameter(changing, PP_CHANGE_PIN, &ask), SCARD_W_CANCELLED_BY_USER);
  EXPECT_EQ(token.pin.text, kPin);
}

TEST_F(PinWindow, ThatChangesThePinSucceedsOnlyIfThePinIsChanged) {
  const Context changing = openContainer("abc", kPin, 0);
  const CRYPT_PIN_DESCRIPTOR ask{CRYPT_PIN_ASK, {nullptr}};
  // The card refuses the new PIN until it has another login, and the plug-in goes on all the same.
  ui::expect(ui::WindowKind::Pin, [&](const ui::Window& window) {
    token.interference = card::SimulatedCard::answering(READER_FUN_AUTH_CHANGE_EX, READER_LOGIN_CARRIER_PIN);
    EXPECT_EQ(window.changePin("4321", std::pair{static_cast<std::uint8_t>(window.config->code), std::string{kPin}}),
              SCARD_W_CARD_NOT_AUTHENTICATED);
    token.interference = nullptr;
    return ERROR_SUCCESS;
  });
  EXPECT_EQ(setParameter(changing, PP_CHANGE_PIN, &ask), SCARD_W_CARD_NOT_AUTHENTICATED);
  // It gives no new PIN at all.
  ui::expect(ui::WindowKind::Pin, [](const ui::Window& /*window*/) { return ERROR_SUCCESS; });
  EXPECT_EQ(setParameter(changing, PP_CHANGE_PIN, &ask), SCARD_W_CANCELLED_BY_USER);
  EXPECT_EQ(token.pin.text, kPin);
}

TEST_F(PinWindow, ForANewPinShowsTheUnblockingCredentialOnlyWhereItIsAskedFor) {
  struct Case {
    Flags<ReaderPasswordFlag> features;
    UiPinWindowKind kind;
    std::string unblockingText;
    std::uint32_t unblockingFields;
    std::string container;
  };
  const Case cases[] = {
      // The PIN is known, and the PUK could only unblock it.
      {{ReaderPasswordFlag::UnblockByChange},
       UiPinWindowKind::New,
       "asks for the PUK that unblocks the carrier",
       0,
       "def"},
      // The carrier takes a new PIN only after the PUK.
      {{ReaderPasswordFlag::UnblockByChange, ReaderPasswordFlag::ChangeNeedsUnblockingCredential},
       UiPinWindowKind::UnblockAndNew,
       "asks for the PUK, without which the carrier takes no new PIN",
       1,
       "ghi"},
  };
  for (const Case& each : cases) {
    token.passwordFeatures = each.features | ReaderPasswordFlag::UnblockByClearingTries;
    createContainer(each.container, kPin);
    const Context changing = openContainer(each.container, kPin, 0);
    ui::expect(ui::WindowKind::Pin, [&](const ui::Window& window) {
      EXPECT_EQ(window.config->kind, each.kind);
      EXPECT_EQ(window.config->unblocking_code, 0x12U);
      EXPECT_THAT(window.config->unblocking_text, testing::HasSubstr(each.unblockingText));
      EXPECT_EQ(window.config->unblocking_fields[0].on, each.unblockingFields);
      return SCARD_W_CANCELLED_BY_USER;
    });
    const CRYPT_PIN_DESCRIPTOR ask{CRYPT_PIN_ASK, {nullptr}};
    EXPECT_EQ(setParameter(changing, PP_CHANGE_PIN, &ask), SCARD_W_CANCELLED_BY_USER);
  }
}

TEST_F(CardTest, ShowsTheDocumentToConfirmAndSignsOnlyIfItIsConfirmed) {
  configure(R"(parameters\EnableDTBSDisplay)", 1);
  const Bytes key = createContainer("abc", kPin);
  const Context context = openContainer("abc", kPin, 0);
  for (const std::uint32_t answer : {SCARD_W_CANCELLED_BY_USER, ERROR_SUCCESS}) {
    ui::expect(ui::WindowKind::Sign, [&](const ui::Window& window) {
      EXPECT_EQ(window.sign->with_pin, 0U);
      EXPECT_STREQ(window.config->title, "Confirm the signature - Key carrier");
      return answer;
    });
    EXPECT_EQ(signingError(context, key), answer);
  }
  EXPECT_EQ(ui::pending(), 0U);
}

}  // namespace
}  // namespace krsdk::test
