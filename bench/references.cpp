#include <gcrypt.h>

#include "bench/measuring.h"
#include "platform/base/ownership.h"
#include "tests/support/bytes.h"

// The bare library, doing the work that the SDK cannot do without.

namespace krsdk::test {
namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

using Digest = Owned<gcry_md_handle, gcry_md_close>;

Digest openStreebog() {
  gcry_check_version(nullptr);
  gcry_md_hd_t digest = nullptr;
  gcry_md_open(&digest, GCRY_MD_STRIBOG256, 0);
  return Digest{digest};
}

void hashOnce(const Digest& digest, ByteView data) {
  gcry_md_reset(digest.get());
  gcry_md_write(digest.get(), data.data(), data.size());
  benchmark::DoNotOptimize(gcry_md_read(digest.get(), 0));
}

void streebog(benchmark::State& state, std::size_t size, int times) {
  const Digest digest = openStreebog();
  const Bytes data = countingBytes(size);
  measure(state, [&] {
    for (int i = 0; i < times; ++i) {
      hashOnce(digest, data);
    }
  });
}

// A PIN derivation hashes two pads and two digests, 2000 times.
constexpr std::size_t kPinMessageSize = 2 * 64 + 2 * 32;
constexpr int kPinPasses = 2000;

BENCHMARK_CAPTURE(streebog, 1MiB, kMiB, 1);
BENCHMARK_CAPTURE(streebog, 40KiB, 40 * kKiB, 1);
BENCHMARK_CAPTURE(streebog, onePinDerivation, kPinMessageSize, kPinPasses);
BENCHMARK_CAPTURE(streebog, fourPinDerivations, kPinMessageSize, 4 * kPinPasses);

void bareCBC(benchmark::State& state) {
  gcry_check_version(nullptr);
  gcry_cipher_hd_t handle = nullptr;
  gcry_cipher_open(&handle, GCRY_CIPHER_GOST28147, GCRY_CIPHER_MODE_CBC, 0);
  const Owned<gcry_cipher_handle, gcry_cipher_close> cipher{handle};
  gcry_cipher_setkey(handle, countingBytes(32).data(), 32);
  Bytes data = countingBytes(kMiB);
  measure(state, [&] { gcry_cipher_encrypt(handle, data.data(), data.size(), nullptr, 0); });
}
BENCHMARK(bareCBC);

}  // namespace
}  // namespace krsdk::test
