#include <cmath>

#include "platform/json_coding.h"
#include "platform/text.h"
#include "tests/support/expect_error.h"

namespace krsdk::test {
namespace {

using Kind = DecodingError::Kind;

template <typename T>
std::optional<Kind> failureOf(std::string_view member) {
  const auto error =
      thrownBy<DecodingError>([&] { parseJson<std::map<std::string, T>>("{\"k\":" + std::string{member} + "}"); });
  return error ? std::optional{error->kind()} : std::nullopt;
}

TEST(Json, KeepsOrderAndIntegersAtFullWidth) {
  const std::string text =
      R"({"z":-9223372036854775808,"a":[18446744073709551615,9007199254740993,1.5,null,true],"é":"\"\n"})";
  EXPECT_EQ(Json::parse(text).dump(), text);
  EXPECT_EQ(parseJson<std::int64_t>("9007199254740993"), 9007199254740993);
  EXPECT_EQ(Json::parse(R"({"a":1,"b":2,"a":3})"), Json::parse(R"({"b":2,"a":1})"));
}

TEST(Json, ConvertsBetweenNoTypes) {
  EXPECT_EQ(failureOf<std::int64_t>("3.0"), std::nullopt);
  EXPECT_EQ(failureOf<std::int64_t>("3.5"), Kind::dataCorrupted);
  EXPECT_EQ(failureOf<std::int64_t>("9223372036854775808"), Kind::dataCorrupted);
  EXPECT_EQ(failureOf<std::int64_t>("-9223372036854775809"), Kind::dataCorrupted);
  EXPECT_EQ(failureOf<std::int64_t>("true"), Kind::typeMismatch);
  EXPECT_EQ(failureOf<std::int64_t>("\"3\""), Kind::typeMismatch);
  EXPECT_EQ(failureOf<bool>("1"), Kind::typeMismatch);
  EXPECT_EQ(failureOf<std::string>("null"), Kind::valueNotFound);
  EXPECT_EQ(failureOf<Bytes>("\"Zg\""), Kind::dataCorrupted);
}

TEST(Json, NamesThePlaceOfAFailure) {
  const Json document = Json::parse(R"({"answer":{"list":[{"id":"a"},{}]}})");
  const auto error = thrownBy<DecodingError>([&] { JsonDecoder{document}["answer"]["list"].elements()[1]["id"]; });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Kind::keyNotFound);
  EXPECT_EQ(error->path(), "answer.list[1].id");
}

TEST(Json, RefusesMalformedTextWithoutQuotingIt) {
  using namespace std::string_literals;
  for (const std::string& text : {""s, R"({"key_content":"SECRET)"s, "{} {}"s, "{}\0x"s, "\"\xFF\""s, "1e999"s,
                                  std::string(1'000'000, '[') + std::string(1'000'000, ']')}) {
    const auto error = thrownBy<DecodingError>([&] { Json::parse(text); });
    ASSERT_TRUE(error) << text.substr(0, 30);
    EXPECT_EQ(std::string_view{error->what()}.find("SECRET"), std::string_view::npos);
  }
  EXPECT_THROW(Json{NAN}.dump(), EncodingError);
  EXPECT_THROW(Json{"\xFF"}.dump(), EncodingError);
}

TEST(Text, WritesDoublesInTheirShortestForm) {
  for (const auto& [value, text] : {std::pair{3.0, "3.0"},
                                    {-1.0, "-1.0"},
                                    {55.7558, "55.7558"},
                                    {0.0001, "0.0001"},
                                    {0.00001, "1e-05"},
                                    {1700000000.0, "1700000000.0"},
                                    {HUGE_VAL, "inf"}}) {
    EXPECT_EQ(doubleText(value), text);
  }
}

}  // namespace
}  // namespace krsdk::test
