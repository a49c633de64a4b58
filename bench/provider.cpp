#include <array>

#include <krsdk/crypto_bridge.h>

#include "bench/measuring.h"
#include "platform/base/ownership.h"
#include "tests/support/bytes.h"
#include "tests/support/crypto_api.h"

namespace krsdk::test {
namespace {

using enum Ratio::Kind;

constexpr std::uint32_t kMiB = 1 << 20;
constexpr const char* kPin = "1234";

void hashThroughProvider(benchmark::State& state) {
  const Context context = acquire();
  const Bytes data = countingBytes(kMiB);
  measure(state, [&] { hashValue(hashOf(context, data)); });
}
BENCHMARK(hashThroughProvider);
const Ratio hashRate{"CryptHashData on 1 MiB: rate over libgcrypt's", "hashThroughProvider", "streebog/1MiB",
                     RateAtLeast, 0.95};

void shortHash(benchmark::State& state) {
  const Bytes data = countingBytes(64);
  measure(state, [&] { hashValue(hashOf(acquire(), data)); });
}
BENCHMARK(shortHash);
const Ratio contextCost{"Acquire, hash 64 bytes, release: time over hashing 40 KiB", "shortHash", "streebog/40KiB",
                        TimeAtMost, 1};

void encrypt(benchmark::State& state, ALG_ID algorithm, std::uint32_t mode) {
  const Context context = acquire();
  Bytes data = countingBytes(kMiB);
  measure(state, [&] {
    const Key key = keyOf(context, countingBytes(32), algorithm);  // A key may carry only so much.
    check(CryptSetKeyParam(key, KP_MODE, &mode, 0));
    std::uint32_t length = kMiB;
    check(CryptEncrypt(key, 0, false, 0, data.data(), &length, kMiB));
  });
}
BENCHMARK_CAPTURE(encrypt, cbc, CALG_G28147, CRYPT_MODE_CBC);
BENCHMARK_CAPTURE(encrypt, ctr, CALG_GR3412_2015_K, CRYPT_MODE_CTR_ACPKM);
const Ratio cbcRate{"GOST 28147-89 CBC: rate over libgcrypt's", "encrypt/cbc", "bareCBC", RateAtLeast, 0.85};
const Ratio ctrRate{"Kuznyechik CTR: rate over libgcrypt's Streebog", "encrypt/ctr", "streebog/1MiB", RateAtLeast,
                    0.65};

void shortHmac(benchmark::State& state) {
  const Bytes key = countingBytes(kBridgeKeySize);
  std::array<std::uint8_t, kBridgeHmacAreaSize> code{};
  measure(state, [&] { check(hmac(key.data(), key.size(), key.data(), key.size(), code.data()) == ERROR_SUCCESS); });
}
BENCHMARK(shortHmac);
const Ratio hmacCost{"The bridge's hmac of a short message: time over a PIN derivation", "shortHmac",
                     "streebog/onePinDerivation", TimeAtMost, 0.1};

/// Each signature opens the container, presents the PIN, signs and releases.
void sign(benchmark::State& state, int containers, int signatures) {
  // Labels like the SDK's, of which none shares its folder name with another.
  const auto label = [](int i) { return fmt::format("{:08x}{:056}", 0x9E3779B1U * static_cast<unsigned>(i + 1), 0); };
  for (int i = 0; i < containers; ++i) {
    check(createKeypair(label(i).c_str(), kPin) == ERROR_SUCCESS);
  }
  const ScopeExit cleanUp{[&] {
    for (int i = 0; i < containers; ++i) {
      deleteKeypair(label(i).c_str());
    }
  }};
  const Bytes digest = countingBytes(kBridgeHashSize);
  measure(state, [&] {
    for (int i = 0; i < signatures; ++i) {
      std::array<std::uint8_t, kBridgeSignatureAreaSize> signature{};
      std::uint32_t length = signature.size();
      check(signDigest(label(containers - 1).c_str(), kPin, digest.data(), digest.size(), signature.data(), &length) ==
            ERROR_SUCCESS);
    }
  });
}
BENCHMARK_CAPTURE(sign, alone, 1, 1)->Iterations(20);
BENCHMARK_CAPTURE(sign, amongFifty, 50, 1)->Iterations(20);
BENCHMARK_CAPTURE(sign, hundredTimes, 1, 100)->Iterations(1);
const Ratio signCost{"Open, set the PIN, sign, release: time over four PIN derivations", "sign/alone",
                     "streebog/fourPinDerivations", TimeAtMost, 1.3};
const Ratio crowdCost{"The same among 50 containers: time over that of one alone", "sign/amongFifty", "sign/alone",
                      TimeAtMost, 1.2};

}  // namespace
}  // namespace krsdk::test
