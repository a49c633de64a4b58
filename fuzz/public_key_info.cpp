#include <krsdk/crypto_bridge.h>

#include "fuzz/harness.h"
#include "tests/support/bytes.h"

namespace krsdk::test {

// A signature, and then the SubjectPublicKeyInfo to check it with.
void fuzzOne(ByteView input) {
  constexpr std::size_t kSignatureSize = 64;
  if (input.size() < kSignatureSize) {
    return;
  }
  const Bytes digest = countingBytes(kBridgeHashSize);
  const ByteView info = input.subspan(kSignatureSize);
  expect(verifySignature(input.data(), kSignatureSize, digest.data(), digest.size(), info.data(), info.size()) !=
             ERROR_UNHANDLED_EXCEPTION,
         "a failure has a proper code");
}

}  // namespace krsdk::test
