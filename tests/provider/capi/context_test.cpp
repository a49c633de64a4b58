#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <gmock/gmock.h>

#include <krsdk/platform.h>

#include "platform/base/atomic.h"
#include "platform/base/byte_order.h"
#include "platform/base/files.h"
#include "provider/support/config.h"
#include "provider/support/paths.h"
#include "tests/support/child_process.h"
#include "tests/support/crypto_api.h"
#include "tests/support/fakes.h"
#include "tests/support/provider_test.h"
#include "tests/support/sandbox.h"

namespace krsdk::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

const ByteView kMessage = asBytes("pay 100");

std::string textParameter(HCRYPTPROV context, std::uint32_t parameter) {
  const Bytes value =
      fetch([&](auto output, auto length) { return CryptGetProvParam(context, parameter, output, length, 0); });
  return asText(value).data();
}

/// The text with which each entry of an enumeration begins. Each step is tried first with too little room, which must
/// not move the walk on.
std::vector<std::string> enumerate(HCRYPTPROV context, std::uint32_t parameter) {
  std::uint32_t longest = 0;
  check(CryptGetProvParam(context, parameter, nullptr, &longest, CRYPT_FIRST));
  std::vector<std::string> names;
  for (std::uint32_t flags = CRYPT_FIRST;; flags = CRYPT_NEXT) {
    char tooLittle = 0;
    std::uint32_t length = sizeof tooLittle;
    const bool fitted = CryptGetProvParam(context, parameter, &tooLittle, &length, flags);
    if (!fitted && CSP_GetLastError() == ERROR_NO_MORE_ITEMS) {
      return names;
    }
    EXPECT_FALSE(fitted);
    EXPECT_EQ(CSP_GetLastError(), ERROR_MORE_DATA);
    std::vector<char> entry(longest);
    length = longest;
    if (!CryptGetProvParam(context, parameter, entry.data(), &length, CRYPT_NEXT)) {
      EXPECT_EQ(CSP_GetLastError(), ERROR_NO_MORE_ITEMS);
      return names;
    }
    names.emplace_back(entry.data());
  }
}

TEST(Acquire, RefusesWhatIsNotConfiguredOrMakesNoSense) {
  const std::string name = textParameter(acquire(), PP_NAME);
  const struct {
    const char* container;
    const char* provider;
    std::uint32_t type;
    std::uint32_t flags;
    std::uint32_t error;
  } cases[] = {
      {nullptr, name.c_str(), PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT, ERROR_SUCCESS},
      {nullptr, nullptr, 0, CRYPT_VERIFYCONTEXT, NTE_BAD_PROV_TYPE},
      {nullptr, nullptr, PROV_GOST_2001, CRYPT_VERIFYCONTEXT, NTE_PROV_TYPE_NOT_DEF},
      {nullptr, "another", PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT, NTE_KEYSET_NOT_DEF},
      {nullptr, name.c_str(), PROV_GOST_2001, CRYPT_VERIFYCONTEXT, NTE_PROV_TYPE_NO_MATCH},
      {"label", nullptr, PROV_GOST_2012_256, CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET, NTE_BAD_FLAGS},
      {"label", nullptr, PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT | CRYPT_DELETEKEYSET, NTE_BAD_FLAGS},
      {"label", nullptr, PROV_GOST_2012_256, CRYPT_SILENT, NTE_BAD_KEYSET},
  };
  for (const auto& c : cases) {
    Context context;
    EXPECT_EQ(errorOf(CryptAcquireContextA(context.out(), c.container, c.provider, c.type, c.flags)), c.error);
    EXPECT_EQ(context != 0, c.error == ERROR_SUCCESS);
  }
}

TEST(Handles, OnlyALiveHandleOfTheRightTypeAndContextIsAccepted) {
  const Context context = acquire();
  const Key key = generateKey(context, CALG_G28147);
  const HCRYPTHASH stale = hashOf(context, kMessage);
  const Hash hash = hashOf(context, kMessage);

  for (const std::uintptr_t bad : {HCRYPTHASH{0}, stale, HCRYPTPROV{context}, HCRYPTKEY{key}, ~HCRYPTHASH{0}}) {
    EXPECT_EQ(errorOf(CryptHashData(bad, kMessage.data(), 1, 0)), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(errorOf(CryptDestroyHash(bad)), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(errorOf(CryptDestroyKey(hash)), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(errorOf(CryptReleaseContext(key, 0)), ERROR_INVALID_PARAMETER);

  Hash hmac;
  EXPECT_EQ(errorOf(CryptCreateHash(acquire(), CALG_GR3411_2012_256_HMAC, key, 0, hmac.out())), NTE_BAD_KEY);
  EXPECT_EQ(errorOf(CryptCreateHash(context, CALG_GR3411_2012_256_HMAC, key, 0, hmac.out())), ERROR_SUCCESS);
}

TEST(Handles, AKeyOutlivesTheHandleOfItsContext) {
  Context context = acquire();
  const HCRYPTPROV released = context;
  const Key key = generateKey(context, CALG_G28147);
  context = {};

  Bytes data(8);
  EXPECT_EQ(errorOf(CryptGenRandom(released, 8, data.data())), ERROR_INVALID_PARAMETER);
  std::uint32_t length = 8;
  EXPECT_TRUE(CryptEncrypt(key, 0, true, 0, data.data(), &length, 8));
}

TEST(Random, EachContextDrawsItsOwnBytes) {
  const Context first = acquire();
  const Context second = acquire();
  std::set<Bytes> drawn;
  for (const HCRYPTPROV context : {HCRYPTPROV{first}, HCRYPTPROV{second}, HCRYPTPROV{first}}) {
    Bytes bytes(32);
    ASSERT_TRUE(CryptGenRandom(context, static_cast<std::uint32_t>(bytes.size()), bytes.data()));
    EXPECT_NE(bytes, Bytes(32));
    drawn.insert(bytes);
  }
  EXPECT_EQ(drawn.size(), 3U);
  EXPECT_TRUE(CryptGenRandom(first, 0, nullptr));
  EXPECT_EQ(errorOf(CryptGenRandom(first, 8, nullptr)), ERROR_INVALID_PARAMETER);
}

// A host may fork once the generator runs, and then sign in both processes: one nonce for two digests would give the
// key away.
TEST(Random, AForkedChildNeitherDrawsNorSignsWhatItsParentDoes) {
  const Context context = acquire();
  const Key key = generateKey(context, AT_SIGNATURE);
  Bytes drawn(32);
  ASSERT_TRUE(CryptGenRandom(context, static_cast<std::uint32_t>(drawn.size()), drawn.data()));

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  const bool drew = CryptGenRandom(context, static_cast<std::uint32_t>(drawn.size()), drawn.data());
  const Bytes signature = signMessage(context, kMessage);
  if (child == 0) {
    replaceFile(sandboxDirectory() / "child", concat(drawn, signature));
    ::_exit(drew ? 0 : 1);
  }
  int outcome = 0;
  ASSERT_EQ(::waitpid(child, &outcome, 0), child);
  ASSERT_TRUE(drew);
  ASSERT_EQ(outcome, 0);
  const Bytes inChild = readFileIfPresent(sandboxDirectory() / "child").value();
  EXPECT_NE(Bytes(inChild.begin(), inChild.begin() + 32), drawn);
  EXPECT_NE(Bytes(inChild.begin() + 32, inChild.end()), signature);
}

// A host may fork while a thread of its own works in the provider: what that thread held must not hold the child up,
// neither the container with which it signs nor the settings that it reads.
TEST(Random, AForkedChildWorksWhateverAThreadOfItsParentWasDoing) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  generateKey(acquire("signer", CRYPT_NEWKEYSET | CRYPT_SILENT), AT_SIGNATURE);
  const Context verifier = acquire();
  EXPECT_TRUE(forkAmongWork(
      100,
      [&] {
        const Key key = generateKey(verifier, CALG_G28147);
        Bytes drawn(32);
        EXPECT_TRUE(CryptGenRandom(verifier, static_cast<std::uint32_t>(drawn.size()), drawn.data()));
        EXPECT_FALSE(signMessage(acquire("signer", CRYPT_SILENT), kMessage).empty());
        for (int i = 0; i < 10; ++i) {
          acquire();
        }
      },
      [](int) {
        EXPECT_FALSE(signMessage(acquire("signer", CRYPT_SILENT), kMessage).empty());
        const Context context = acquire();
        const Key key = generateKey(context, AT_SIGNATURE);
        EXPECT_FALSE(signMessage(context, kMessage).empty());
      }));
}

// Every open of a container first makes sure that the carriers are set up, so a thread of the parent may be doing that
// at a fork.
TEST(Random, AForkedChildOpensContainersWhateverAThreadOfItsParentWasOpening) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  generateKey(acquire("signer", CRYPT_NEWKEYSET | CRYPT_SILENT), AT_SIGNATURE);
  EXPECT_TRUE(forkAmongWork(
      100,
      [] {
        for (int i = 0; i < 10; ++i) {
          acquire("signer", CRYPT_SILENT);
        }
      },
      [](int) { EXPECT_FALSE(signMessage(acquire("signer", CRYPT_SILENT), kMessage).empty()); }));
}

/// Runs `routine` in a process of its own, which has made nothing of the provider yet, for a container with a key.
bool signsInAFreshProcess(const ChildRoutine& routine) {
  generateKey(acquire("signer", CRYPT_NEWKEYSET | CRYPT_SILENT), AT_SIGNATURE);
  return ChildProcess(routine).succeeds();
}

/// Forks a child that opens the container and signs within its patience; then, once `letGo` has let the parent's
/// threads go on, signs here too.
void expectAChildAndThenItsParentToSign(const std::function<void()>& letGo) {
  const int outcome = runForked([] {
    ::alarm(kForkedChildPatienceSeconds);
    EXPECT_FALSE(signMessage(acquire("signer", CRYPT_SILENT), kMessage).empty());
  });
  letGo();
  EXPECT_EQ(outcome, 0) << (outcome == -SIGALRM ? "the child waited for ever" : "");
  EXPECT_FALSE(signMessage(acquire("signer", CRYPT_SILENT), kMessage).empty());
}

/// In a process whose carriers are not set up yet, another thread holds what their setting up holds, as the first
/// open of a container does, while this one forks: the child opens a container and signs on its own.
const ChildRoutine forkWhileTheCarriersAreSetUp{"forkWhileTheCarriersAreSetUp", [](const ChildArguments&) {
                                                  csp::Provider& provider = *valueOf(csp::shared_provider());
                                                  ASSERT_FALSE(provider.carrier_layer_made);
                                                  std::promise<void> holding;
                                                  std::promise<void> done;
                                                  std::thread settingUp{[&] {
                                                    const std::scoped_lock lock{provider.carrier_mutex};
                                                    holding.set_value();
                                                    done.get_future().wait();
                                                  }};
                                                  holding.get_future().wait();
                                                  expectAChildAndThenItsParentToSign([&] {
                                                    done.set_value();
                                                    settingUp.join();
                                                  });
                                                }};

TEST(Random, AForkedChildOpensContainersThoughAThreadOfItsParentWasSettingUpTheCarriers) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  EXPECT_TRUE(signsInAFreshProcess(forkWhileTheCarriersAreSetUp));
}

/// Another thread holds what a registration of the random sources holds, which reads settings that may wait for
/// another process, while this one forks: the child draws, makes a key and signs on its own.
const ChildRoutine forkWhileTheSourcesAreRegistered{
    "forkWhileTheSourcesAreRegistered", [](const ChildArguments&) {
      csp::Provider& provider = *valueOf(csp::shared_provider());
      std::promise<void> holding;
      std::promise<void> done;
      std::thread registering{[&] {
        const std::scoped_lock lock{provider.random.sources_mutex};
        holding.set_value();
        done.get_future().wait();
      }};
      holding.get_future().wait();
      const int outcome = runForked([] {
        ::alarm(kForkedChildPatienceSeconds);
        const Context context = acquire();
        Bytes drawn(32);
        EXPECT_TRUE(CryptGenRandom(context, static_cast<std::uint32_t>(drawn.size()), drawn.data()));
        const Key key = generateKey(context, AT_SIGNATURE);
        EXPECT_FALSE(signMessage(context, kMessage).empty());
      });
      done.set_value();
      registering.join();
      EXPECT_EQ(outcome, 0) << (outcome == -SIGALRM ? "the child waited for ever" : "");
    }};

TEST(Random, AForkedChildDrawsThoughAThreadOfItsParentWasRegisteringTheSources) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  EXPECT_TRUE(ChildProcess(forkWhileTheSourcesAreRegistered).succeeds());
}

// A host may fork while a thread of its own waits for a person's touches: the child collects touches of its own and
// makes its own key, once the parent's reading, which held the screen for the whole device, is over.
TEST(Random, AForkedChildReadsTouchesThoughAThreadOfItsParentWasReadingThem) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  ASSERT_OK(csp::support_registry_delete_section(R"(\config\Random\SYSTEM)"));
  const auto screen = std::make_shared<HeldTouchScreen>();
  platform::use(screen);
  Bytes parentKey;
  std::thread reading{[&] {
    const Context context = acquire(nullptr, CRYPT_VERIFYCONTEXT);
    const Key key = generateKey(context, AT_SIGNATURE);
    parentKey = publicKeyInfo(context);
  }};
  screen->showing.get_future().wait();
  const int outcome = runForked(
      [&] {
        ::alarm(kForkedChildPatienceSeconds);
        const int shown = screen->showings;
        const Context context = acquire(nullptr, CRYPT_VERIFYCONTEXT);
        const Key key = generateKey(context, AT_SIGNATURE);
        EXPECT_EQ(screen->showings, shown + 1);
        replaceFile(sandboxDirectory() / "child", publicKeyInfo(context));
      },
      [&] {
        screen->letGo.set_value();
        reading.join();
      });
  platform::use(std::shared_ptr<platform::TouchEntropyScreen>{});
  EXPECT_EQ(outcome, 0) << (outcome == -SIGALRM ? "the child waited for ever" : "");
  EXPECT_FALSE(parentKey.empty());
  EXPECT_NE(readFileIfPresent(sandboxDirectory() / "child"), parentKey);
}

/// In a process that has no provider yet, another thread makes it, and waits in the middle for the settings, whose
/// writers' lock another process holds, while this one forks: the child makes a provider of its own, waiting only for
/// that writer, as the thread does.
const ChildRoutine forkWhileTheProviderIsMade{
    "forkWhileTheProviderIsMade", [](const ChildArguments&) {
      createPrivateDirectories(csp::csp_get_paths().tmp);
      const std::filesystem::path lockFile = csp::csp_get_paths().tmp / "config.lock";
      std::optional<FileLock> writing{lockFile};
      std::thread making{[] { EXPECT_OK(csp::shared_provider()); }};
      const auto waitsForTheWriter = [&](bool self) {
        return std::ranges::any_of(lockWaiters(lockFile), [&](pid_t waiter) { return (waiter == ::getpid()) == self; });
      };
      while (!waitsForTheWriter(true)) {
        std::this_thread::yield();
      }
      std::atomic<bool> childEnded = false;
      std::thread writerDone{[&] {
        // Once the child waits for the writer as well, or has given up without.
        while (!childEnded && !waitsForTheWriter(false)) {
          std::this_thread::yield();
        }
        writing.reset();
      }};
      expectAChildAndThenItsParentToSign([&] {
        childEnded = true;
        writerDone.join();
        making.join();
      });
    }};

TEST(Random, AForkedChildMakesItsOwnProviderThoughAThreadOfItsParentWasMakingOne) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  EXPECT_TRUE(signsInAFreshProcess(forkWhileTheProviderIsMade));
}

// A context's generator and its attestation root are each set up once, by `std::call_once`, under the context's lock,
// which a forked child takes afresh. A child forked while a thread of its parent was setting one up must set it up
// itself, as a `pthread_once` that glibc starts afresh in a child does, and not wait for that thread.
TEST(Random, AForkedChildSetsUpOnceWhatAThreadOfItsParentWasSettingUp) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  std::once_flag once;
  std::promise<void> inside;
  std::promise<void> forked;
  std::thread settingUp{[&] {
    std::call_once(once, [&] {
      inside.set_value();
      forked.get_future().wait();
    });
  }};
  inside.get_future().wait();
  const int outcome = runForked([&] {
    ::alarm(kForkedChildPatienceSeconds);
    bool setUp = false;
    std::call_once(once, [&] { setUp = true; });
    EXPECT_TRUE(setUp);
  });
  forked.set_value();
  settingUp.join();
  EXPECT_EQ(outcome, 0) << (outcome == -SIGALRM ? "the child waited for ever" : "");
}

TEST(SelfTests, AFailureRefusesEveryOperationUntilTheyPassAgain) {
  const Context context = acquire();
  const Key key = generateKey(context, CALG_G28147);
  const Hash hash = hashOf(context, kMessage);
  csp::SelfTests& tests = valueOf(csp::shared_provider())->self_tests;

  const csp::SelfTest failing[] = {{"failing", [] { return false; }}};
  EXPECT_STATUS(tests.run(failing), NTE_PROVIDER_DLL_FAIL);

  Context other;
  Key made;
  std::uint32_t length = 0;
  for (const std::uint32_t error : {
           errorOf(CryptAcquireContextA(other.out(), nullptr, nullptr, PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT)),
           errorOf(CryptGenKey(context, AT_SIGNATURE, 0, made.out())),
           errorOf(CryptHashData(hash, kMessage.data(), 1, 0)),
           errorOf(CryptEncrypt(key, 0, true, 0, nullptr, &length, 0)),
       }) {
    EXPECT_EQ(error, NTE_PROVIDER_DLL_FAIL);
  }
  EXPECT_TRUE(CryptDestroyKey(key)) << "secrets can still be got rid of";

  EXPECT_OK(tests.run());
  EXPECT_TRUE(CryptHashData(hash, kMessage.data(), 1, 0));
}

TEST(ProviderParameters, AreCheckedBeforeTheyTakeEffect) {
  const Context context = acquire();
  EXPECT_TRUE(CryptSetProvParam(context, PP_SIGNATURE_CURVE, "1.2.643.2.2.35.1", 0));
  for (const char* oid : {"1.2.3", "1.2.643.2.2.31.1", "", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(errorOf(CryptSetProvParam(context, PP_SIGNATURE_CURVE, oid, 0)), NTE_BAD_DATA);
  }
  EXPECT_EQ(errorOf(CryptSetProvParam(context, PP_SIGNATURE_CURVE, "1.2.643.2.2.35.2", 1)), NTE_BAD_FLAGS);
  EXPECT_EQ(errorOf(CryptSetProvParam(context, PP_CIPHER_PARAMETER_SET, "1.2.643.2.2.31.5", 0)), NTE_BAD_DATA);
  EXPECT_EQ(errorOf(CryptSetProvParam(context, 9999, "", 0)), NTE_BAD_TYPE);
  EXPECT_EQ(errorOf(CryptSetProvParam(context, PP_DELETE_CONTAINER, nullptr, 0)), NTE_BAD_KEYSET);
  EXPECT_TRUE(CryptSetProvParam(context, PP_SIGNATURE_PIN, "1234", 0));

  EXPECT_EQ(textParameter(context, PP_SIGNATURE_CURVE), "1.2.643.2.2.35.1");
  char tooShort[4];
  std::uint32_t length = sizeof tooShort;
  EXPECT_EQ(errorOf(CryptGetProvParam(context, PP_SIGNATURE_CURVE, tooShort, &length, 0)), ERROR_MORE_DATA);
  EXPECT_EQ(length, sizeof "1.2.643.2.2.35.1");
}

TEST(ProviderParameters, EnumerationsLoseNoEntryToASizeQueryOrTooLittleRoom) {
  for (const char* label : {"first", "second"}) {
    generateKey(acquire(label, CRYPT_NEWKEYSET | CRYPT_SILENT), AT_SIGNATURE);
  }
  const Context context = acquire();
  EXPECT_THAT(enumerate(context, PP_ENUMCONTAINERS), testing::UnorderedElementsAre("first", "second"));
  EXPECT_THAT(enumerate(context, PP_ENUM_READERS), ElementsAre("DUZUREV"));
  EXPECT_THAT(enumerate(context, PP_ENUM_RANDOM_SOURCES), ElementsAre("SYSTEM", "ZEV_IRI"))
      << "there are no seed files";
  EXPECT_THAT(enumerate(context, PP_ENUM_HASH_SETS),
              ElementsAre("1.2.643.2.2.30.0", "1.2.643.2.2.30.1", "1.2.643.7.1.1.2.2", "1.2.643.7.1.1.2.3"));

  const Context first = acquire("first", CRYPT_SILENT);
  const CRYPT_EXTENSION extension{"1.2.3.4", {1, kMessage.data()}};
  ASSERT_TRUE(CryptSetProvParam(first, PP_SET_EXTENSION, &extension, 0));
  EXPECT_THAT(enumerate(first, PP_ENUM_EXTENSIONS), testing::Contains("1.2.3.4"));
  EXPECT_EQ(textParameter(first, PP_CONTAINER), "first");
}

struct RecordingLog final : platform::SystemLog {
  void write(std::string_view, std::string_view, Type, std::string_view message) override {
    text.update([&](std::string& lines) { lines.append(message).append("\n"); });
  }

  Atomic<std::string> text;
};

TEST(Trace, ShowsCallsAndErrorsButNoPin) {
  const auto log = std::make_shared<RecordingLog>();
  platform::use(log);
  for (const std::string module : {"cspi", "support", "capi20"}) {
    ASSERT_OK(csp::support_registry_put_long(R"(\config\debug\)" + module, -1));
  }
  {
    const Context context = acquire("label", CRYPT_NEWKEYSET | CRYPT_SILENT);
    check(CryptSetProvParam(context, PP_SIGNATURE_PIN, "secret-pin", 0));
    generateKey(context, AT_SIGNATURE);
  }
  EXPECT_FALSE(CryptSetProvParam(acquire("label", CRYPT_SILENT), PP_SIGNATURE_PIN, "secret-guess", 0));

  EXPECT_THAT(log->text.load(), HasSubstr("CryptGenKey: succeeded"));
  EXPECT_THAT(log->text.load(), HasSubstr("CryptSetProvParam: failed: 0x8010006B"));
  EXPECT_THAT(log->text.load(), Not(HasSubstr("secret-")));
}

TEST(Threads, UseTheirOwnContextsAndASharedOneAtOnce) {
  constexpr std::size_t kThreads = 8;
  Atomic<std::set<Bytes>> signatures;
  std::once_flag made;
  Context shared;
  Key sharedKey;
  const auto work = [&](std::uint32_t index) {
    const Context own = acquire();  // The first of these sets the provider up.
    const Key key = generateKey(own, AT_SIGNATURE);
    std::call_once(made, [&] { sharedKey = generateKey(shared = acquire(), AT_SIGNATURE); });
    for (const auto& [context, pair] : {std::pair<HCRYPTPROV, HCRYPTKEY>{own, key}, {shared, sharedKey}}) {
      const Bytes signature = signMessage(context, kMessage);
      EXPECT_TRUE(CryptVerifySignatureA(hashOf(context, kMessage), signature.data(), 64, pair, nullptr, 0));
      signatures.update([&](auto& all) { all.insert(signature); });
    }
    const bool odd = index % 2 != 0;
    EXPECT_EQ(errorOf(CryptSetProvParam(own, odd ? 0 : PP_SIGNATURE_CURVE, "", 0)), odd ? NTE_BAD_TYPE : NTE_BAD_DATA);
  };
  {
    std::vector<std::jthread> threads;
    for (std::uint32_t i = 0; i < kThreads; ++i) {
      threads.emplace_back(work, i);
    }
  }
  EXPECT_EQ(signatures.load().size(), 2 * kThreads);
  EXPECT_EQ(CSP_GetLastError(), ERROR_SUCCESS) << "the last error is each thread's own";
}

}  // namespace
}  // namespace krsdk::test
