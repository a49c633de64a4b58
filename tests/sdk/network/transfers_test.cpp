#include <gmock/gmock.h>

#include "platform/base/files.h"
#include "platform/services.h"
#include "sdk/common/housekeeping.h"
#include "sdk/keys/keys_manager.h"
#include "sdk/network/interaction.h"
#include "sdk/network/request.h"
#include "tests/sdk/network/served_user.h"
#include "tests/support/expect_error.h"
#include "tests/support/fakes.h"

namespace krsdk::test {
namespace {

using server::Family;
using testing::HasSubstr;

class Download : public testing::Test {
 protected:
  std::filesystem::path download(server::HttpReply reply) {
    const Request request = userRequest(contextFor(user_), user_, {"document"});
    server_.http().answer("document", std::move(reply));
    return request.download(transaction_);
  }

  server::StandInServer server_;
  const KRUser user_ = servedUser(server_);
  const KRTransaction transaction_{.transactionID = "t1", .systemID = "s1"};
};

TEST_F(Download, StoresTheDocumentUnderTheTransactionsNameAndNeverReplacesIt) {
  const std::filesystem::path file = download({.body = "ab", .repetitions = 3});
  // The SHA-256 of "s1t1", system then transaction: the name under which earlier launches left their files.
  EXPECT_EQ(file, platform::app()->cachesDirectory() / "kr" /
                      "fec11595fbbab7c119be53016a710dddeb188aa539dc9b3e033f5766415115a8");
  EXPECT_TRUE(server_.http().requests().back().header("KR-Authorization"));

  // A second fetch, as one at the same time makes, takes the file that the first stored.
  EXPECT_EQ(download({.body = "other"}), file);
  EXPECT_EQ(readFileIfPresent(file), toBytes("ababab"));
  // And its own name, and the record of what was downloaded.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator{sdkCachesDirectory()}, {}), 3);
}

TEST_F(Download, LeavesNoFileAfterARefusalOrABrokenOffAnswer) {
  EXPECT_SERVER_ERROR(download({404, R"({"answer":{"result":{"error_code":208}}})"}), undefined);
  EXPECT_THROW(download({.body = "document", .breakOffAfter = 4}), URLError);
  EXPECT_TRUE(std::filesystem::is_empty(sdkCachesDirectory()));
}

TEST_F(Download, IsRefusedByACachesFolderThatAnotherUserCouldChange) {
  std::filesystem::permissions(sdkCachesDirectory(), std::filesystem::perms::all);
  EXPECT_THROW(download({.body = "document"}), UntrustedFolder);
  EXPECT_TRUE(std::filesystem::is_empty(cachesFolderPath()));
}

class Uploading : public testing::Test {
 protected:
  server::HttpRequest upload(std::string_view data, std::string extension, std::string label = "session") {
    Request{.endpoint = {HTTPMethod::post, connector_.url(), {"upload_source"}}, .version = 4}.upload(
        {asBytes(data), std::move(extension), "PHOTO_SELFIE", std::move(label)});
    return connector_.requests().back();
  }

  server::HttpListener connector_{[](const server::HttpRequest&) { return server::HttpReply{}; }};
  const KeyPair keyPair_ = KeysManager::kyc.generateKeyPair("session");
};

TEST_F(Uploading, SendsOnePartSignedOverTheFileAloneAndLogsOnlyItsSize) {
  const auto logger = RecordingLogger::install();
  for (const std::string data : {"a portrait\r\n", ""}) {
    const server::HttpRequest sent = upload(data, "jpg");

    const std::string uuid = "[0-9A-F-]{36}";
    const std::string boundary = sent.body.substr(2, 36);
    EXPECT_EQ(sent.header("Content-Type"), "multipart/form-data; boundary=" + boundary);
    EXPECT_THAT(sent.body,
                testing::MatchesRegex("--" + uuid + "\r\nContent-Disposition: form-data; name=file; filename=\"" +
                                      uuid + "\\.jpg\"\r\n\r\n" + data + "\r\n--" + boundary + "--"));
    EXPECT_EQ(sent.header("Accept-Charset"), "UTF-8");
    EXPECT_EQ(sent.header("KR-Source-Type"), "PHOTO_SELFIE");

    const std::string signature = sent.header("KR-Signature").value();
    EXPECT_TRUE(server::verifyMessage(Family::Ecdsa, server::fromHex(der(keyPair_.publicKey)).value(), data,
                                      server::fromBase64(signature).value()));
    EXPECT_THAT(logger->text(), HasSubstr(std::to_string(sent.body.size()) + " bytes"));
    EXPECT_THAT(logger->text(), testing::Not(testing::AnyOf(HasSubstr("portrait"), HasSubstr(signature))));
  }
}

TEST_F(Uploading, AnExtensionCannotRewriteThePartsHeaders) {
  EXPECT_THAT(upload("data", "a b\"\\\r\nX: y").body, HasSubstr(".a b%22%5C%0D%0AX: y\"\r\n\r\ndata"));
}

TEST_F(Uploading, FailsWithoutTheSessionsKeyOrWhenRefused) {
  EXPECT_KRERROR(upload("data", "jpg", "closed"), secureEnclaveError);
  EXPECT_THAT(connector_.requests(), testing::IsEmpty());

  connector_.answer("", server::Refusal{server::ErrorCode::RequestError}.reply());
  EXPECT_SERVER_ERROR(upload("data", "jpg"), requestError);
}

}  // namespace
}  // namespace krsdk::test
