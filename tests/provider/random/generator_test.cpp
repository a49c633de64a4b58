#include "provider/keys/random/generator.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <future>
#include <new>
#include <set>
#include <thread>

#include <gmock/gmock.h>

#include "platform/base/files.h"
#include "provider/keys/material/random_numbers.h"
#include "provider/keys/random/generator_state.h"
#include "provider/keys/random/phi.h"
#include "provider/keys/random/statistics.h"
#include "tests/support/bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/provider_test.h"
#include "tests/support/sandbox.h"

namespace krsdk::csp {

/// Damages a generator's state as a fault in memory would.
struct GeneratorFaults {
  static void damageOutput(CRYPT_PRSG::State& state, std::size_t at) { state.buffer_.mutableView()[at] ^= 1; }
};

}  // namespace krsdk::csp

namespace krsdk::test {
namespace {

using namespace csp;

using Generator = ProviderTest;

TEST_F(Generator, GivesNothingUntilItHasTakenASeedOfAValidSize) {
  CRYPT_PRSG generator{0, 1};
  EXPECT_STATUS(CreatePRSGenerator(0, 0), NTE_FAIL);
  EXPECT_STATUS(InitPRSG(call, generator, {}), NTE_FAIL);
  EXPECT_STATUS(InitPRSG(call, generator, countingBytes(40)), NTE_FAIL);
  EXPECT_STATUS(random_bytes(call, generator, 1), NTE_FAIL);
  EXPECT_OK(random_bytes(call, generator, 0));

  for (const std::size_t size : {8, 32, 64}) {
    EXPECT_OK(InitPRSG(call, generator, countingBytes(size)));
    EXPECT_OK(random_bytes(call, generator, 1));
  }
  for (const std::size_t badSize : {0, 40}) {
    ASSERT_OK(InitPRSG(call, generator, countingBytes(32)));
    EXPECT_STATUS(InitPRSG(call, generator, countingBytes(badSize)), NTE_FAIL);
    EXPECT_STATUS(random_bytes(call, generator, 1), NTE_FAIL) << "after a seed of " << badSize << " bytes";
  }
}

TEST_F(Generator, TheRootTestsItselfAtEvery256thSeeding) {
  constexpr int kSeedingsPerTest = 256;
  CRYPT_PRSG unseeded{0, 1};
  call.generator = &unseeded;  // The test draws from the effective generator, which now gives nothing.
  std::vector<int> failedAt;
  for (int seeding = 0; seeding < 2 * kSeedingsPerTest + 1; ++seeding) {
    if (InitPRSG(call, *provider->random.root, countingBytes(32)).failed()) {
      failedAt.push_back(seeding);
    }
  }
  ASSERT_EQ(failedAt.size(), 2U);
  EXPECT_EQ(failedAt[1] - failedAt[0], kSeedingsPerTest);
  call.generator = nullptr;
  EXPECT_OK(random_bytes(call, *provider->random.root, 1));  // A failed test leaves it seeded.
}

TEST_F(Generator, TheCallContextsGeneratorTakesPrecedence) {
  CRYPT_PRSG unseeded{0, 1};
  call.generator = &container.generator();
  EXPECT_OK(random_bytes(call, unseeded, 16));
}

TEST_F(Generator, OriginsAreInheritedAndAddUp) {
  CRYPT_PRSG first{1, 1};
  CRYPT_PRSG second{2, 1};
  EXPECT_TRUE(GetPRSGInitFlags(*provider->random.root).isEmpty());
  ASSERT_OK(seed_root(call, countingBytes(32), SeedOrigin::Physical));
  ASSERT_OK(InitFromRootPRSG(call, first));
  SetPRSGInitFlags(first, SeedOrigin::Carrier);
  ASSERT_OK(MixPRSG(call, first, second));
  EXPECT_EQ(GetPRSGInitFlags(second), (Flags<SeedOrigin>{SeedOrigin::Physical, SeedOrigin::Carrier}));
}

// Each thread crosses many refills and several self-reseedings, in requests that do not fit the buffer evenly.
TEST_F(Generator, ThreadsThatShareItNeverSeeTheSameOutput) {
  constexpr std::size_t kThreads = 8;
  constexpr std::size_t kRequests = 1000;
  CRYPT_PRSG& generator = container.generator();
  const auto drawMany = [&] {
    CSP_CALL_CTX own{*provider};
    std::vector<Bytes> drawn;
    while (drawn.size() < kRequests) {
      drawn.push_back(valueOf(random_bytes(own, generator, 21)));
      if (drawn.size() % 500 == 0) {
        EXPECT_OK(InitFromRootPRSG(own, generator));
      }
    }
    return drawn;
  };
  std::vector<std::future<std::vector<Bytes>>> threads;
  while (threads.size() < kThreads) {
    threads.push_back(std::async(std::launch::async, drawMany));
  }
  std::set<Bytes> halves;
  for (auto& thread : threads) {
    for (const Bytes& bytes : thread.get()) {
      halves.emplace(bytes.begin(), bytes.begin() + 8);
      halves.emplace(bytes.end() - 8, bytes.end());
    }
  }
  EXPECT_EQ(halves.size(), 2 * kThreads * kRequests);
}

TEST_F(Generator, AForkedChildDoesNotRepeatANonce) {
  CRYPT_PRSG& generator = container.generator();
  const ByteView order = algorithms::Curve::find(id_tc26_gost_3410_2012_256_paramSetA)->order();
  const pid_t child = ::fork();
  const SecretBytes nonce = valueOf(create_signature_nonce(call, generator, order));
  if (child == 0) {
    replaceFile(sandboxDirectory() / "nonce", nonce.view());
    ::_exit(0);
  }
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_NE(readFileIfPresent(sandboxDirectory() / "nonce").value(), toBytes(nonce.view()));
}

// A host may fork while a thread of its own draws: the child has that thread's locks, but not the thread.
TEST_F(Generator, AForkedChildDrawsWhatEverAThreadOfItsParentHeld) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  CRYPT_PRSG& generator = container.generator();
  const ByteView order = algorithms::Curve::find(id_tc26_gost_3410_2012_256_paramSetA)->order();
  EXPECT_TRUE(forkAmongWork(
      100,
      [&] {
        CSP_CALL_CTX own{*provider};
        EXPECT_OK(random_bytes(own, generator, 21));
        CRYPT_PRSG seeded{1, 1};
        EXPECT_OK(InitFromRootPRSG(own, seeded));
      },
      [&](int) {
        CRYPT_PRSG seeded{1, 1};
        EXPECT_OK(random_bytes(call, generator, 21));
        EXPECT_OK(InitFromRootPRSG(call, seeded));
        EXPECT_OK(create_signature_nonce(call, seeded, order));
      }));
}

TEST_F(Generator, StatisticsCatchBiasAndRegularity) {
  const auto passes = [](const Bytes& sample) {
    return passes_bit_tests(ByteView{sample}.first<kBitTestSampleSize>());
  };
  Bytes biased = valueOf(random_bytes(call, container.generator(), kBitTestSampleSize));
  std::fill_n(biased.begin(), 1500, 0xFF);
  EXPECT_FALSE(passes(biased));
  EXPECT_FALSE(passes(Bytes(kBitTestSampleSize, 0x55)));  // Balanced, but with twice the runs.
  EXPECT_TRUE(passes(Bytes(kBitTestSampleSize, 0x33)));   // Exactly the expected ones and runs.

  EXPECT_FALSE(TestStatRawBuf(Bytes(1024, 0x33)));
  EXPECT_TRUE(TestStatRawBuf(countingBytes(1024)));
}

TEST(TimeRing, IsWipedWhenItGoes) {
  alignas(TimeRing) std::array<std::uint8_t, sizeof(TimeRing)> memory{};
  auto* ring = new (memory.data()) TimeRing;
  for (int sample = 0; sample < 300; ++sample) {
    ring->add_sample();
  }
  ring->~TimeRing();
  EXPECT_THAT(memory, testing::Each(0));
}

/// What the buffer test of the generators below answers, and how often it has been asked. It judges no statistics:
/// random output fails those now and then, and the count would then tell of a refill that the test did not cause.
bool buffersPass = true;
int buffersTested = 0;

bool scriptedBufferTest(ByteView /*buffer*/) {
  ++buffersTested;
  return buffersPass;
}

struct GeneratorState : testing::Test {
  GeneratorState() {
    buffersPass = true;
    state.origins = SeedOrigin::Physical;
    EXPECT_OK(state.seed(countingBytes(32)));
    buffersTested = 0;
  }

  CRYPT_PRSG::State state{0, scriptedBufferTest};
};

TEST_F(GeneratorState, HandsOutNoDamagedOutputButRefillsAndGoesOn) {
  Bytes first(16);
  ASSERT_OK(state.fill(first));
  GeneratorFaults::damageOutput(state, 20);
  Bytes second(16);
  EXPECT_OK(state.fill(second));
  EXPECT_EQ(buffersTested, 1);
  Bytes third(16);
  EXPECT_OK(state.fill(third));
  EXPECT_EQ(buffersTested, 1);
}

TEST_F(GeneratorState, IsUnusableAfterTenFailedRefillsUntilItIsSeededAgain) {
  Bytes buffer(1024);  // Empties the buffer, so the same call refills it.
  buffersPass = false;
  EXPECT_STATUS(state.fill(buffer), NTE_FAIL);
  EXPECT_EQ(buffersTested, 10);
  EXPECT_TRUE(state.origins.isEmpty());

  buffersPass = true;
  Bytes one(1);
  EXPECT_STATUS(state.fill(one), NTE_FAIL);
  ASSERT_OK(state.seed(countingBytes(32)));
  EXPECT_OK(state.fill(one));
}

// Longer inputs are among the provider's self-tests.
TEST(Phi, TheShortestExponentMultipliesByX) {
  PhiState one{0x80000000};
  phi(one, std::array{0U});
  EXPECT_EQ(one, (PhiState{0, 0x80000000}));
}

}  // namespace
}  // namespace krsdk::test
