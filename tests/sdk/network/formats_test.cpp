#include <gmock/gmock.h>

#include "sdk/legacy/legacy_request.h"
#include "sdk/legacy/legacy_transaction.h"
#include "sdk/network/endpoint.h"
#include "sdk/network/response.h"
#include "sdk/network/snake_case.h"
#include "tests/support/expect_error.h"

namespace krsdk::test {
namespace {

TEST(Endpoint, KeepsEveryComponentToOneSegmentAndAlwaysHasAQuery) {
  const auto url = [](std::string_view base, const PathComponents& path,
                      std::map<std::string, std::string> query = {}) {
    return Endpoint{HTTPMethod::post, base, path, query}.url();
  };
  EXPECT_EQ(url("https://h/api", {"s1", "users"}), "https://h/api/s1/users?");
  EXPECT_EQ(url("https://h/api/", {"s1"}), "https://h/api/s1?");
  EXPECT_EQ(url("https://h/api", {}), "https://h/api?");
  EXPECT_EQ(url("https://h", {"../x?y", "#%2e"}), "https://h/..%2Fx%3Fy/%23%252e?");
  EXPECT_EQ(url("https://h", {"go"}, {{"session_id", "a&b=c"}, {"n", "7"}}), "https://h/go?n=7&session_id=a%26b%3Dc");
  EXPECT_EQ(url("https://h/file?token=1#top", {"x"}), "https://h/file/x?token=1");

  for (const std::string_view component : {"", ".", ".."}) {
    EXPECT_THROW(url("https://h", {"users", component}), URLError) << component;
  }
  EXPECT_THROW(url("no url", {"users"}), URLError);
}

TEST(HTTPMethod, IsMadeOnlyFromItsOwnText) {
  for (const auto& [text, method] :
       {std::pair{"GET", HTTPMethod::get}, {"POST", HTTPMethod::post}, {"PATCH", HTTPMethod::patch}}) {
    EXPECT_EQ(httpMethod(text), method);
    EXPECT_EQ(rawValue(method), text);
  }
  for (const std::string_view text : {"PUT", "get", "Post", "", "GET "}) {
    EXPECT_EQ(httpMethod(text), std::nullopt) << text;
  }
}

std::string envelope(std::string_view answer, std::string_view type = "list") {
  return R"({"answer_type":")" + std::string{type} + R"(","answer_version":3,"answer":{)" + std::string{answer} + "}}";
}

using List = std::vector<std::string>;
constexpr std::string_view kResult = R"("result":{"error_code":0,"error_message":"ok"})";

TEST(Response, TakesTheOutputThatTheTypeNamesWhateverTheCode) {
  const Response response{asBytes(
      envelope(R"("other":1,"list":["a"],"result":{"error_code":1005,"error_message":"m","error_description":"d"})"))};
  EXPECT_EQ(response.output().as<List>(), List{"a"});
  EXPECT_EQ(response.code(), 1005);
  EXPECT_EQ(response.message(), "d");
  EXPECT_EQ(response.version(), 3);
}

TEST(Response, ADefaultStandsInForAMissingOutputOnly) {
  const std::string result{kResult};
  for (const std::string& answer : {envelope(result), envelope(result + R"(,"list":null)")}) {
    EXPECT_KRERROR(decodeResponse<List>(asBytes(answer)), invalidJSON);
    EXPECT_EQ(decodeResponse(asBytes(answer), List{"default"}), List{"default"});
  }
  EXPECT_THROW(decodeResponse(asBytes(envelope(result + R"(,"list":[1])")), List{}), DecodingError);
}

TEST(Response, NamesThePlaceOfWhatIsMalformed) {
  using Kind = DecodingError::Kind;
  const struct {
    std::string answer;
    Kind kind;
    std::string place;
  } cases[] = {
      {"<html>", Kind::dataCorrupted, ""},
      {envelope(kResult).substr(0, 40), Kind::dataCorrupted, ""},
      {R"({"answer_type":"list","answer_version":"1"})", Kind::typeMismatch, "answer_version"},
      {envelope(R"("list":[])"), Kind::keyNotFound, "result"},
      {envelope(R"("result":{"error_code":0,"error_description":null})"), Kind::keyNotFound, "error_message"},
      {envelope(R"("result":{"error_code":0,"error_message":"m","error_description":5})"), Kind::typeMismatch,
       "answer.result.error_description"},
  };
  for (const auto& [answer, kind, place] : cases) {
    SCOPED_TRACE(answer);
    try {
      decodeResponse<List>(asBytes(answer));
      ADD_FAILURE();
    } catch (const DecodingError& error) {
      EXPECT_EQ(error.kind(), kind);
      EXPECT_THAT(error.what(), testing::HasSubstr(place));
    }
  }
}

TEST(SnakeCase, ConvertsKeysAtEveryDepthAndNoValue) {
  EXPECT_EQ(withSnakeCaseKeys(Json::parse(R"({"iOS":{"SSID":"aB","IMSI":1},"list":[{"deviceID":1,"myURLPath":2}],
                                              "totalRAM":1,"osName":1,"app_id":1})")),
            Json::parse(R"({"i_os":{"s_sid":"aB","i_msi":1},"list":[{"device_id":1,"my_url_path":2}],
                            "total_ram":1,"os_name":1,"app_id":1})"));
}

TEST(LegacyEnvelope, CarriesTheParametersThatAreSet) {
  const LegacyRequestParameters parameters{
      .userID = "u1", .fingerprint = "", .transactionStatus = {{"initialized", "pushSent"}}, .authCode = "ab"};
  EXPECT_EQ(toJson(LegacyRequestBody{LegacyRequestType::getTransactions, 2, parameters}), Json::parse(R"({
    "$schema": "korvane-request-schema-v2.json", "request_type": "get_transactions", "request_version": 2,
    "request": {"user_id": "u1", "fingerprint": "", "transaction_status": ["initialized", "pushSent"], "auth_code": "ab"}
  })"));

  const LegacyRequestParameters withRecords{.userID = "u1",
                                            .signature = "sig",
                                            .authCode = "ab",
                                            .event = LegacyEvent{Event{"E", "S", 1500}},
                                            .deviceInfo = DeviceInfo{.osName = "iOS"}};
  EXPECT_EQ(toJson(withRecords).dump(),
            R"({"user_id":"u1","auth_code":"ab","event":{"eventID":"E","sessionID":"S","device_time":1500},)"
            R"("device_info":{"osName":"iOS"},"signature":"sig"})");
}

TEST(LegacyTransaction, TakesOnlyItsOwnTextAndTheAppsData) {
  const auto convert = [](std::string_view answer) {
    return parseJson<LegacyTransaction>(answer).asTransaction("t1", KRUser{.userID = "u1", .systemID = "s1"});
  };
  const KRTransaction transaction = convert(R"({"confirm_code_length": 8, "transaction_data": {
    "transaction_text": "Pay 10", "app_extra": "{\"a\":1}", "text": "other", "confirm_code_length": 4, "type": "CSR",
    "snippet_text": "s", "snippet_render_type": "raw", "binary_data_url": "https://h", "autosign_enabled": true}})");
  EXPECT_EQ(transaction.transactionID + transaction.userID + transaction.systemID, "t1u1s1");
  EXPECT_EQ(transaction.text, "Pay 10");
  EXPECT_EQ(transaction.confirmationCodeLength, 8);
  EXPECT_EQ(transaction.appExtra, (Json::Object{{"a", 1}}));
  EXPECT_EQ(transaction.type, TransactionType::undefined);
  EXPECT_FALSE(transaction.snippet || transaction.internal.binaryDataURLString);
  EXPECT_EQ(transaction.internal.isAutosignEnabled, false);

  EXPECT_EQ(convert(R"({"confirm_code_length":0,"transaction_data":{}})").confirmationCodeLength, 0);
  EXPECT_EQ(convert(R"({"confirm_code_length":-1,"transaction_data":{}})").confirmationCodeLength, 6);
  EXPECT_THROW(convert(R"({"transaction_data":{}})"), DecodingError);
  EXPECT_THROW(convert(R"({"confirm_code_length":6,"transaction_data":{"app_extra":{}}})"), DecodingError);
}

}  // namespace
}  // namespace krsdk::test
