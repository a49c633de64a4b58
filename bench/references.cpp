#include <array>

#include <gcrypt.h>
#include <openssl/evp.h>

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

/// A P-256 signature of a digest as the platform makes one: a context of the key's own for each.
void bareP256Signature(benchmark::State& state) {
  const Owned<EVP_PKEY, EVP_PKEY_free> key{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")};
  const Bytes digest = countingBytes(32);
  measure(state, [&] {
    const Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context{EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr)};
    std::array<std::uint8_t, 80> signature{};
    std::size_t size = signature.size();
    EVP_PKEY_sign_init(context.get());
    EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256());
    EVP_PKEY_sign(context.get(), signature.data(), &size, digest.data(), digest.size());
    benchmark::DoNotOptimize(signature);
  });
}
BENCHMARK(bareP256Signature)->Threads(1)->Threads(4);

/// SHA-256 of a short message as the platform hashes one: a context, and a copy of it to finish.
void bareShortSha256(benchmark::State& state) {
  const Bytes data = countingBytes(64);
  measure(state, [&] {
    const Owned<EVP_MD_CTX, EVP_MD_CTX_free> context{EVP_MD_CTX_new()};
    const Owned<EVP_MD_CTX, EVP_MD_CTX_free> copy{EVP_MD_CTX_new()};
    std::array<std::uint8_t, 32> digest{};
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    EVP_DigestUpdate(context.get(), data.data(), data.size());
    EVP_MD_CTX_copy_ex(copy.get(), context.get());
    EVP_DigestFinal_ex(copy.get(), digest.data(), nullptr);
    benchmark::DoNotOptimize(digest);
  });
}
BENCHMARK(bareShortSha256)->Threads(1)->Threads(4);

}  // namespace
}  // namespace krsdk::test
