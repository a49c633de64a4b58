#include "tests/support/bytes.h"

#include <fmt/ranges.h>
#include <gmock/gmock.h>

#include "platform/base/random.h"

namespace krsdk::test {
namespace {

template <typename T>
concept Streamable = requires(std::ostream& stream, const T& value) {
  stream << value;
};

static_assert(!Streamable<SecretBytes> && !fmt::is_formattable<SecretBytes>::value);
static_assert(!std::is_convertible_v<SecretBytes, ByteView>, "hexString(secret) must not compile");

TEST(Base64, MatchesRfc4648) {
  for (const auto& [plain, encoded] : {std::pair{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foobar", "Zm9vYmFy"}}) {
    EXPECT_EQ(base64String(asBytes(plain)), encoded);
    EXPECT_EQ(decodeBase64(encoded), toBytes(plain));
  }
}

TEST(Base64, RefusesAnythingButTheStrictForm) {
  for (const char* text : {"Zg", "Zg=", "Z===", "====", "Zg==Zg==", " Zm8", "Zm9v\n", "Zm-_", "Z=8="}) {
    EXPECT_EQ(decodeBase64(text), std::nullopt) << text;
  }
}

TEST(Hex, WritesLowerCaseAndReadsWholeBytesOnly) {
  EXPECT_EQ(hexString(Bytes{0x00, 0xAB, 0x7F}), "00ab7f");
  EXPECT_EQ(decodeHex("00aB7F"), (Bytes{0x00, 0xAB, 0x7F}));
  EXPECT_EQ(decodeHex("abc"), std::nullopt);
  EXPECT_EQ(decodeHex("0g"), std::nullopt);
}

TEST(SecretBytes, WipesWhatItCutsOffOrTakesOver) {
  Bytes decoded = countingBytes(4, 1);
  const std::uint8_t* source = decoded.data();
  SecretBytes secret{std::move(decoded)};
  EXPECT_EQ(hexString({source, 4}), "00000000");

  secret.resize(2);
  EXPECT_EQ(hexString({secret.data(), 4}), "01020000");
  EXPECT_TRUE(secret == SecretBytes{hex("0102")});
  EXPECT_FALSE(secret == SecretBytes{hex("010200")});
}

TEST(UUID, IsRandomVersionFourInUpperCase) {
  EXPECT_THAT(makeUUID(), testing::MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"));
  EXPECT_NE(makeUUID(), makeUUID());
}

}  // namespace
}  // namespace krsdk::test
