#include "provider/algorithms/sespake.h"

#include <gtest/gtest.h>

#include "tests/provider/algorithms/sespake_answers.h"
#include "tests/support/bytes.h"

namespace krsdk::test {
namespace {

using namespace csp::algorithms;

SespakeClient clientFor(const SespakeAnswer& answer) {
  const Bytes salt = hex(kSespakeSalt);
  return SespakeClient::start({*Curve::find(answer.curve), 1, salt}, asBytes(kSespakePassword),
                              SecretBytes{hex(answer.alpha)})
      .value();
}

TEST(Sespake, GivesThePublishedAnswers) {
  for (const SespakeAnswer& answer : kSespakeAnswers) {
    SCOPED_TRACE(answer.source);
    SespakeClient client = clientFor(answer);
    EXPECT_EQ(toBytes(client.first_message()), hex(answer.u1));
    EXPECT_EQ(client.confirm(hex(answer.u2)), hex(answer.mac_a));
    EXPECT_FALSE(client.finish(hex(answer.mac_a)));
    EXPECT_EQ(client.finish(hex(answer.mac_b)), SecretBytes{hex(answer.key)});
  }
}

TEST(Sespake, RefusesAPointOffTheCurveButPlaysOnAgainstThePasswordsOwn) {
  const SespakeAnswer& answer = kSespakeAnswers[0];
  EXPECT_FALSE(clientFor(answer).confirm(countingBytes(64)));
  EXPECT_FALSE(clientFor(answer).confirm({}));

  const auto point =
      sespake_password_point({*Curve::find(answer.curve), 1, hex(kSespakeSalt)}, asBytes(kSespakePassword));
  EXPECT_TRUE(clientFor(answer).confirm(point.value().view()));
}

}  // namespace
}  // namespace krsdk::test
