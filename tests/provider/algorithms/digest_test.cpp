#include <gtest/gtest.h>

#include "provider/algorithms/kdf.h"
#include "tests/provider/algorithms/digest_answers.h"
#include "tests/support/bytes.h"

namespace krsdk::test {
namespace {

using namespace csp::algorithms;

TEST(Digest, GivesThePublishedAnswersAlsoFromACopyMadeInMidMessage) {
  for (const auto& answer : kDigestAnswers) {
    SCOPED_TRACE(answer.source);
    const Bytes message = hex(answer.message);
    Digest original{answer.algorithm};
    original.update(ByteView{message}.first(5));
    Digest copy = original;
    original.update(asBytes("something else"));
    copy.update(ByteView{message}.subspan(5));
    EXPECT_EQ(hexString(copy.finish().view()), answer.digest);
  }
  EXPECT_EQ(crc32(asBytes("123456789")), 0xCBF43926);
}

TEST(Digest, HmacKeepsItsKeyFromMessageToMessage) {
  for (const auto& answer : kHmacAnswers) {
    Digest mac{answer.algorithm, hex(answer.key)};
    for (int round = 0; round < 2; ++round) {
      mac.update(hex(answer.message));
      EXPECT_EQ(hexString(mac.finish().view()), answer.mac) << answer.source;
    }
  }
}

TEST(Kdf, GivesThePublishedAnswers) {
  for (const auto& answer : kKdfTreeAnswers) {
    const auto bits = static_cast<std::uint32_t>(8 * hex(answer.output).size());
    const SecretBytes output =
        kdf_tree(hex(answer.key), {.label = hex(answer.label), .seed = hex(answer.seed), .output_bits = bits});
    EXPECT_EQ(hexString(output.view()), answer.output) << answer.source;
  }
  for (const auto& answer : kPbkdf2Answers) {
    const SecretBytes output = pbkdf2(DigestAlgorithm::Streebog512, hex(answer.password), hex(answer.salt),
                                      answer.iterations, hex(answer.output).size());
    EXPECT_EQ(hexString(output.view()), answer.output) << answer.source;
  }
}

TEST(Kdf, Pbkdf2TakesAnEmptyPasswordAndSalt) {
  EXPECT_EQ(pbkdf2(DigestAlgorithm::Streebog256, {}, {}, 1, 32),
            hmac(DigestAlgorithm::Streebog256, {}, {hex("00000001")}));
}

}  // namespace
}  // namespace krsdk::test
