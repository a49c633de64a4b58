#include "sdk/network/log_text.h"

#include <gmock/gmock.h>

namespace krsdk::test {
namespace {

TEST(LogText, ShowsAnExchangeWhole) {
  EXPECT_EQ(requestLogText({.url = "https://h/x?"}), "Request:\nGET\nhttps://h/x?\n\n\nnone\n---");

  HTTPURLResponse response{.statusCode = 404};
  response.headers.set("Server", "s");
  EXPECT_EQ(responseLogText(response, asBytes("a\xff")), "Response:\n404\nServer: s\n          \na\uFFFD\n---");
  EXPECT_EQ(responseLogText(response, "/kr/f"), "Response:\n404\nServer: s\n          \nfile:///kr/f\n---");
}

TEST(LogText, WithholdsSecretHeadersAndMembers) {
  URLRequest request{.url = "https://h", .method = "POST"};
  request.headers.set("kr-salt", "SECRET");
  request.headers.set("KR-Request-Id", "7");
  request.body.push_back({.bytes = toBytes(R"({"a":[{"key_json":"SECRET"}],"credentials":{"b":"SECRET"},"c":1})")});
  EXPECT_EQ(requestLogText(request),
            "Request:\nPOST\nhttps://h\nkr-salt: <withheld>\nKR-Request-Id: 7\n\n"
            R"({"a":[{"key_json":"<withheld>"}],"credentials":"<withheld>","c":1})"
            "\n---");
}

TEST(LogText, WithholdsTheDigestOfABodyThatHoldsASecret) {
  const Bytes digest{0x0A, 0xFF};
  EXPECT_EQ(digestLogText(digest, asBytes(R"({"event_type":"key_deleted"})")), "0aff");
  EXPECT_EQ(digestLogText(digest, asBytes(R"({"a":{"authorize_data":"guessable"}})")), "<withheld>");
}

TEST(LogText, WithholdsSecretsInDamagedAndNestedDocuments) {
  for (const std::string_view body : {
           R"({"answer":{"key_content":"SECRET)",
           R"({"user":"{\"encrypted_key\":\"SECRET\"}"})",
           R"({"user":"{\"encrypted_key\":\"SECRET)",
       }) {
    EXPECT_THAT(responseLogText({}, asBytes(body)),
                testing::AllOf(testing::HasSubstr("<withheld>"), testing::Not(testing::HasSubstr("SECRET"))));
  }
}

}  // namespace
}  // namespace krsdk::test
