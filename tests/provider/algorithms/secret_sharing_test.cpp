#include "provider/algorithms/secret_sharing.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/base/byte_order.h"
#include "tests/support/bytes.h"

namespace krsdk::test {
namespace {

using namespace csp::algorithms;

/// Numbers are big-endian here, as they are published.
struct SharingAnswer {
  std::string_view order;
  std::string_view secret;
  std::vector<std::string_view> coefficients;
  std::vector<std::string_view> shares;

  SecretBytes decode(std::string_view digits) const {
    return SecretBytes{order.empty() ? hex(digits) : reversed(hex(digits))};
  }
};

constexpr std::string_view kP256Order = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";

std::vector<SharingAnswer> sharingAnswers() {
  constexpr std::string_view kSecret = "8ba9bba2e0fd8c4767154d35a0b7562244a4aaf6f36c8fb8735fa48b301bd8de";
  constexpr std::string_view kCoefficient = "80f25e6c0709353e46bfbe882a11bdbb1f8097e46340eb8673b7e14556e6c3a4";
  return {
      // RFC 9591, the shares of the P-256 suite.
      {kP256Order,
       kSecret,
       {kCoefficient},
       {"0c9c1a0fe806c184add50bbdcac913dda73e482daf95dcb9f35dbb0d8a9f7731",
        "8d8e787bef0ff6c2f494ca45f4dad198c6bee01212d6c84067159c52e1863ad5",
        "0e80d6e8f6192c003b5488ce1eec8f5429587d48cf001541e713b2d53c09d928"}},
      // draft-mcgrew-tss-03, its test case.
      {"", "7465737400", {"cd9f749585"}, {"b9fa07e185", "f5409b4511"}},
      // Both with a square term, worked out with Python's integers and with logarithm tables.
      {kP256Order,
       kSecret,
       {kCoefficient, "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc63254c"},
       {"0c9c1a0fe806c184add50bbdcac913dda73e482daf95dcb9f35dbb0d8a9f772c",
        "8d8e787bef0ff6c2f494ca45f4dad198c6bee01212d6c84067159c52e1863ac1",
        "0e80d6e8f6192c003b5488ce1eec8f5429587d48cf001541e713b2d53c09d8fb",
        "8f733554fd22613e8214475648fe4d0f48d9152d324100c85acb941a92f09c7c"}},
      {"",
       "7465737400",
       {"cd9f749585", "5783ff0001"},
       {"ee79f8e184", "b27a4a4515", "2866c1d091", "6ac7d11632", "f0db5a83b6"}},
      // With a threshold of 1, every share is the secret.
      {kP256Order, kSecret, {}, {kSecret, kSecret}},
  };
}

TEST(SecretSharing, GivesTheKnownSharesOfWhichJustEnoughRebuildTheSecret) {
  for (const SharingAnswer& answer : sharingAnswers()) {
    SCOPED_TRACE(answer.shares.back());
    const Bytes order = reversed(hex(answer.order));
    const SecretBytes secret = answer.decode(answer.secret);
    std::vector<SecretBytes> coefficients;
    for (const std::string_view coefficient : answer.coefficients) {
      coefficients.push_back(answer.decode(coefficient));
    }
    const auto shares = create_shares(secret.view(), coefficients, answer.shares.size(), order);
    ASSERT_EQ(shares.size(), answer.shares.size());
    for (const Share& share : shares) {
      EXPECT_TRUE(share.value == answer.decode(answer.shares.at(share.index - 1))) << share.index;
    }

    for (unsigned choice = 0; choice < 1U << shares.size(); ++choice) {
      std::vector<Share> chosen;
      std::ranges::copy_if(shares, std::back_inserter(chosen),
                           [&](const Share& share) { return (choice >> (share.index - 1) & 1) != 0; });
      EXPECT_EQ(combine_shares(chosen, order) == secret, chosen.size() > coefficients.size()) << choice;
    }
  }
}

TEST(SecretSharing, RefusesIndicesThatCollideOrWouldGiveTheSecretAway) {
  EXPECT_TRUE(can_share(32, 255, 2, {}));
  EXPECT_FALSE(can_share(32, 256, 2, {}));  // As a byte, the last index would be 0.
  EXPECT_FALSE(can_share(32, 3, 0, {}));

  const SecretBytes value{countingBytes(32)};
  for (const Bytes& order : {Bytes{}, reversed(hex(kP256Order))}) {
    for (const Share& bad : {Share{1, value}, Share{0, value}, Share{2, SecretBytes{countingBytes(31)}}}) {
      EXPECT_FALSE(combine_shares(std::vector{Share{1, value}, bad}, order).has_value());
    }
  }
}

}  // namespace
}  // namespace krsdk::test
