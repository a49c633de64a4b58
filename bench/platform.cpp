#include "bench/measuring.h"
#include "platform/base/in_libcrypto.h"
#include "platform/crypto/p256.h"
#include "platform/crypto/sha256.h"
#include "tests/support/bytes.h"

namespace krsdk::test {
namespace {

using enum Ratio::Kind;

void p256Signature(benchmark::State& state) {
  const auto key = platform::PrivateKey::generate();
  const Bytes digest = countingBytes(32);
  measure(state, [&] { benchmark::DoNotOptimize(key.signDigest(digest)); });
}
BENCHMARK(p256Signature)->Threads(1)->Threads(4);
const Ratio p256Cost{"P-256 signature of a digest: time over libcrypto's", "p256Signature", "bareP256Signature",
                     TimeAtMost, 1.1};
const Ratio p256CrowdCost{"The same on four threads at once", "p256Signature/threads:4", "bareP256Signature/threads:4",
                          TimeAtMost, 1.1};

void shortSha256(benchmark::State& state) {
  const Bytes data = countingBytes(64);
  measure(state, [&] { benchmark::DoNotOptimize(platform::sha256(data)); });
}
BENCHMARK(shortSha256)->Threads(1)->Threads(4);
const Ratio sha256Cost{"SHA-256 of 64 bytes: time over libcrypto's", "shortSha256", "bareShortSha256", TimeAtMost, 1.3};
const Ratio sha256CrowdCost{"The same on four threads at once", "shortSha256/threads:4", "bareShortSha256/threads:4",
                            TimeAtMost, 1.3};

/// What each call into libcrypto costs a thread, so that a fork can wait for it.
void libcryptoScope(benchmark::State& state) {
  measure(state, [] { const InLibcrypto inLibcrypto; });
}
BENCHMARK(libcryptoScope)->Threads(1)->Threads(4);
const Ratio scopeCost{"Entering and leaving libcrypto: time over SHA-256 of 64 bytes", "libcryptoScope",
                      "bareShortSha256", TimeAtMost, 0.05};
const Ratio scopeCrowdCost{"The same on four threads at once", "libcryptoScope/threads:4", "bareShortSha256/threads:4",
                           TimeAtMost, 0.1};

}  // namespace
}  // namespace krsdk::test
