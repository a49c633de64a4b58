#include "provider/core/self_tests.h"

#include <algorithm>
#include <array>

#include "platform/base/background.h"
#include "platform/base/byte_order.h"
#include "provider/algorithms/signature.h"
#include "provider/core/parameter_sets.h"
#include "provider/keys/random/phi.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

using namespace algorithms;

constexpr std::chrono::minutes kTestPeriod{10};

Bytes bytes(std::string_view hex) { return decodeHex(hex).value(); }

/// The standards print their numbers with the most significant digit first.
Bytes number(std::string_view hex) { return reversed(bytes(hex)); }

// RFC 6986, section 10.1.2.
bool hash_passes() {
  const auto message = asBytes("012345678901234567890123456789012345678901234567890123456789012");
  return digest(DigestAlgorithm::Streebog256, {message}) ==
         SecretBytes{bytes("9d151eefd8590b89daa6ba6cb74af9275dd051026bb149a452fd84e5e57b5500")};
}

// RFC 7836, appendix B.
bool hmac_passes() {
  const Bytes key = bytes("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  return hmac(DigestAlgorithm::Streebog256, key, {bytes("0126bdb87800af214341456563780100")}) ==
         SecretBytes{bytes("a1aa5f7de402d7b3d323f2991c8d4534013137010a83754fd0af6d7cd4922ed9")};
}

bool cipher_passes(CipherSpec spec, const Bytes& key, const Bytes& plain, const Bytes& encrypted) {
  const BlockCipher cipher{spec, key};
  Bytes block = plain;
  cipher.encrypt(block);
  const bool encrypts = block == encrypted;
  cipher.decrypt(block);
  return encrypts && block == plain;
}

// RFC 7801, section 5.
bool kuznyechik_passes() {
  return cipher_passes({CipherAlgorithm::Kuznyechik},
                       bytes("8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef"),
                       bytes("1122334455667700ffeeddccbbaa9988"), bytes("7f679d90bebc24305a468d42b9d4edcd"));
}

// RFC 8891, appendix A.
bool magma_passes() {
  return cipher_passes({CipherAlgorithm::Magma},
                       bytes("ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"),
                       bytes("fedcba9876543210"), bytes("4ee901e5c2d8ca3d"));
}

// The same example in the byte order of 1989.
bool gost28147_passes() {
  return cipher_passes({CipherAlgorithm::Gost28147, find_sbox(id_tc26_gost_28147_paramSetISO)},
                       bytes("ccddeeff8899aabb4455667700112233f3f2f1f0f7f6f5f4fbfaf9f8fffefdfc"),
                       number("fedcba9876543210"), number("4ee901e5c2d8ca3d"));
}

// RFC 7091, section 7.
bool signature_passes() {
  const Curve& curve = *Curve::find(id_GostR3410_2001_TestParamSet);
  const Bytes key = number("7a929ade789bb9be10ed359dd39a72c11b60961f49397eee1d19ce9891ec3b28");
  const Bytes hash = number("2dfbc1b372d89a1188c09c52e0eec61fce52032ab1022e8e67ece6672b043ee5");
  const Bytes nonce = number("77105c9b20bcd3122823c8cf6fcc7b956de33814e95b7fe64fed924594dceab3");
  const Bytes signature = concat(number("41aa28d2f1ab148280cd9ed56feda41974053554a42767b83ad043fd39dc0493"),
                                 number("01456c64ba4642a1653c235a98a60249bcd6d3f746b631df928014f6c5bf9c40"));
  const Bytes public_key = curve.multiply_base(key).value();
  return gost_sign(curve, key, hash, nonce) == signature && gost_verify(curve, public_key, hash, signature) &&
         !gost_verify(curve, public_key, nonce, signature);
}

// No standard has an example; the answer comes from an independent model.
bool phi_passes() {
  constexpr std::array<std::uint32_t, 5> kInput{1, 2, 3, 4, 5};
  PhiState state{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  phi(state, std::span{kInput}.first(4));
  phi(state, kInput);
  return state == PhiState{0x1b55f58e, 0x46b22244, 0x7c638212, 0xfeb8652c, 0xd7bbb7ac, 0x9b82d6a4,
                           0xa72d81e7, 0xf41587c0, 0x6433839c, 0xb401171a, 0x79430c88};
}

constexpr std::array<SelfTest, 7> kKnownAnswerTests{{
    {"GOST R 34.11-2012", hash_passes},
    {"HMAC", hmac_passes},
    {"Kuznyechik", kuznyechik_passes},
    {"Magma", magma_passes},
    {"GOST 28147-89", gost28147_passes},
    {"GOST R 34.10-2012", signature_passes},
    {"phi", phi_passes},
}};

bool passes(const SelfTest& test) {
  try {
    return test.passes();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::span<const SelfTest> known_answer_tests() { return kKnownAnswerTests; }

Status SelfTests::run(std::span<const SelfTest> tests) {
  const auto failed = std::find_if_not(tests.begin(), tests.end(), passes);
  passed_ = failed == tests.end();
  if (failed != tests.end()) {
    trace_error("self-test failed: {}", failed->name);
  }
  return verdict();
}

void start_tester(SelfTests& tests) {
  runInBackground(
      [&tests] {
        while (sleepUnlessCancelled(kTestPeriod)) {
          (void)tests.run();  // Every operation asks for the verdict itself.
        }
      },
      JobKind::Service);
}

}  // namespace krsdk::csp
