#include <gtest/gtest.h>
#include <openssl/ec.h>

#include "platform/base/byte_order.h"
#include "provider/algorithms/curve_parameters.h"
#include "provider/algorithms/modular.h"
#include "provider/algorithms/signature.h"
#include "tests/provider/algorithms/curve_answers.h"
#include "tests/support/bytes.h"
#include "tests/support/child_process.h"

namespace krsdk::test {
namespace {

using namespace csp::algorithms;

TEST(Curve, EveryParameterSetIsASoundGroup) {
  for (const CurveParameters& parameters : kGostCurves) {
    EXPECT_EQ(EC_GROUP_check(Curve::find(parameters.oids.front())->group(), nullptr), 1) << parameters.oids.front();
  }
  EXPECT_EQ(Curve::find("1.2.643.2.2.36.0"), Curve::find("1.2.643.2.2.35.1"));
  EXPECT_EQ(Curve::find("1.2.643.2.2.31.1"), nullptr);
  EXPECT_EQ(Curve::find(""), nullptr);
}

// The provider's tester thread looks curves up at any time, so a host may fork while it does.
TEST(Curve, AForkedChildFindsCurvesWhateverAThreadOfItsParentWasDoing) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  EXPECT_TRUE(forkAmongWork(
      100,
      [] {
        for (const CurveParameters& parameters : kGostCurves) {
          EXPECT_NE(Curve::find(parameters.oids.front()), nullptr);
        }
      },
      [](int) { EXPECT_NE(Curve::find("1.2.840.10045.3.1.7"), nullptr); }));
}

TEST(Curve, RefusesPointsOutsideThePrimeOrderGroup) {
  const Curve& curve = *Curve::find("1.2.643.7.1.2.1.1.1");
  // Three points in four lie outside; q times such a point has order 2 or 4.
  std::optional<SecretBytes> small;
  for (std::uint8_t x = 1; !small; ++x) {
    small = curve.multiply(curve.decompress(Bytes{x}, false).value_or(Bytes{}), curve.order());
  }
  const Bytes key = curve.multiply_base(countingBytes(31)).value();
  const Bytes shifted = curve.add(key, small->view()).value();
  EXPECT_TRUE(curve.is_public_key(key));
  EXPECT_TRUE(curve.contains(shifted));
  EXPECT_FALSE(curve.is_public_key(shifted));
  EXPECT_FALSE(curve.is_public_key(small->view()));
  EXPECT_FALSE(vko_point(curve, countingBytes(31), shifted, {}));
  EXPECT_EQ(curve.subtract(shifted, small->view()), key);
  EXPECT_FALSE(curve.subtract(key, key));
  EXPECT_FALSE(curve.contains(Bytes(64)));
}

TEST(Signature, GostGivesThePublishedAnswersAndRefusesForgeries) {
  for (const auto& answer : kSignatureAnswers) {
    SCOPED_TRACE(answer.source);
    const Curve& curve = *Curve::find(answer.curve);
    const Bytes key = hex(answer.public_key);
    const Bytes signature = hex(answer.signature);
    EXPECT_EQ(curve.multiply_base(hex(answer.private_key)), key);
    EXPECT_EQ(gost_sign(curve, hex(answer.private_key), hex(answer.digest), hex(answer.nonce)), signature);
    EXPECT_TRUE(gost_verify(curve, key, hex(answer.digest), signature));
    EXPECT_FALSE(gost_verify(curve, key, reversed(hex(answer.digest)), signature));
    EXPECT_FALSE(gost_verify(curve, key, hex(answer.digest), Bytes(signature.size())));
    EXPECT_FALSE(gost_verify(curve, key, hex(answer.digest), concat(curve.order(), curve.order())));
    EXPECT_FALSE(gost_verify(curve, reversed(key), hex(answer.digest), signature));
    EXPECT_FALSE(gost_sign(curve, hex(answer.private_key), hex(answer.digest), curve.order()));
  }
}

// RFC 6979, appendix A.2.5.
TEST(Signature, EcdsaGivesThePublishedAnswer) {
  const auto number = [](const char* digits) { return reversed(hex(digits)); };
  const Curve& curve = *Curve::find("1.2.840.10045.3.1.7");
  const Bytes key = number("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
  const Bytes hash = reversed(digest(DigestAlgorithm::Sha256, {asBytes("sample")}).view());
  const Bytes signature = concat(number("efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"),
                                 number("f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"));
  EXPECT_EQ(ecdsa_sign(curve, key, hash, number("a6e3c57dd01abe90086538398355dd4c3b17aa873382b0f24d6129493d8aad60")),
            signature);
  EXPECT_TRUE(ecdsa_verify(curve, curve.multiply_base(key).value(), hash, signature));
  EXPECT_FALSE(ecdsa_verify(curve, curve.multiply_base(key).value(), reversed(hash), signature));
}

TEST(Vko, GivesThePublishedAnswers) {
  for (const auto& answer : kVkoAnswers) {
    EXPECT_EQ(vko(*Curve::find(answer.curve), answer.algorithm, hex(answer.private_key), hex(answer.peer_key),
                  hex(answer.ukm)),
              SecretBytes{hex(answer.output)})
        << answer.source;
  }
}

TEST(Modular, ComparesNumbersOfDifferentLengths) {
  EXPECT_TRUE(is_less(hex("ff01"), hex("000200")));
  EXPECT_FALSE(is_less(hex("000200"), hex("0002")));
  EXPECT_FALSE(is_less(hex("000001"), hex("ffff")));
}

}  // namespace
}  // namespace krsdk::test
