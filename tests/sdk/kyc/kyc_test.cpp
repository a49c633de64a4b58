#include <functional>
#include <optional>
#include <unordered_set>

#include <gmock/gmock.h>

#include <krsdk/krsdk.h>

#include "platform/base/files.h"
#include "platform/json_coding.h"
#include "platform/services.h"
#include "sdk/kyc/connector_date.h"
#include "tests/support/child_process.h"
#include "tests/support/expect_error.h"
#include "tests/support/fakes.h"
#include "tests/support/sandbox.h"
#include "tests/support/server/key_documents.h"
#include "tests/support/server/stand_in_connector.h"
#include "tests/support/stored_user.h"

namespace krsdk::test {
namespace {

using server::StandInConnector;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using KYC = KRKYCManager;
using Status = KYCSessionStatus::Status;

bool anySessionKeyIsLeft() {
  return platform::keychain()
             ->find({.itemClass = platform::KeychainClass::key, .applicationTag = "org.krsdk.v5.kyc"})
             .status != platform::OSStatus::itemNotFound;
}

struct Verification : testing::Test {
  Verification() { startSDK(); }
  Task<KYCSession> start() { return KYC::startSession(connector.url(), std::nullopt, {}, std::nullopt, std::nullopt); }

  std::shared_ptr<FixedClock> clock = FixedClock::install(StandInConnector::kValidityStep - 1);
  server::StandInServer bank;
  StandInConnector connector{server::enrol(bank, {.userID = "u1", .keyForm = server::KeyForm::Plain})};
};

TEST_F(Verification, LeadsFromAQRCodeToAUserWhoSigns) {
  const auto logger = RecordingLogger::install();
  int callbacks = 0;
  const KYCInfo info =
      KYC::getKYCInfo(connector.url(), makeSerialQueue(), [&](const auto& result) { callbacks += result.ok(); }).get();
  waitForBackgroundWork();
  EXPECT_EQ(callbacks, 1);

  const std::string qr =
      R"({"kr-kyc-connector-url": ")" + connector.url() + R"(", "system_id": "s1", "app_extra": {"keptAsIs": 1}})";
  const KYCSession session = KYC::startSession(qr, "token",
                                               {*info.availableAnalysers.begin(), std::nullopt, info.availableVerifiers,
                                                *info.availableOcrRetrievers.begin()})
                                 .get();
  EXPECT_EQ(session.kycConnectorURL, connector.url());
  const server::HttpRequest creation = connector.http().requests("create_session").at(0);
  for (const auto& [pointer, value] : {std::pair{"/system_id", "s1"},
                                       {"/analyser", "liveness"},
                                       {"/verifiers", R"(["Registry"])"},
                                       {"/push_address/device_push_id", "token"},
                                       {"/app_extra/keptAsIs", "1"},
                                       {"/device_info/sim/i_msi", ""}}) {
    EXPECT_EQ(creation.member(pointer), value) << pointer;
  }

  replaceFile(sandboxDirectory() / "page.2.jpg", asBytes("passport\r\n"));
  KYC::uploadMedia(sandboxDirectory() / "page.2.jpg", KYCMediaType::photoPassportPage2, session).get();
  const server::HttpRequest upload = connector.http().requests("upload_source").at(0);
  EXPECT_THAT(upload.body, testing::MatchesRegex("--[^\r]+\r\nContent-Disposition: form-data; name=file; "
                                                 "filename=\"[^\".]+\\.jpg\"\r\n\r\npassport\r\n\r\n--[^\r]+--"));
  EXPECT_THAT(KYC::getRequiredSources(session).get(), ElementsAre(KYCMediaType::photoSelfie));
  KYC::uploadMedia(toBytes("selfie"), "png", KYCMediaType::photoSelfie, session).get();

  EXPECT_THAT(KYC::getVerifiers(session).get(), ElementsAre("Registry"));
  KYC::startValidation(session, *info.availableVerifiers.begin()).get();
  EXPECT_EQ(Json{KYC::getOCRResults(session).get()}.dump(), R"({"surname":"Ivanova"})");
  KYC::approveOCRResults(session).get();
  EXPECT_EQ(KYC::getSessionStatus(session).get().status, Status::krkeyReady);
  EXPECT_EQ(KYC::getStatusHistory(session).get().at(2),
            (KYCStatusHistoryItem{Status::ocrSuccess, 0, dateSince1970(1706685630.5)}));

  KRUser user = KYC::getKRUser(session).get();
  KRUsersManager::registerUser(user, std::nullopt, PushNotificationsService::apns()).get();
  KRUsersManager::store(user, "Ivanova", kPassword).get();
  user = KRUsersManager::users().at(0);
  const Bytes digest = countingBytes(32);
  EXPECT_TRUE(verifies(user, digest, cryptorFor(user).signer(user, SecretBytes{kPassword})->sign(digest)));

  const server::HttpRequest keyRequest = connector.http().requests("get_krkey").at(0);
  for (const std::string& secret : {*keyRequest.header("KR-Salt"), *keyRequest.header("KR-Signature"),
                                    server::toBase64(bank.user("u1").kHMAC + bank.user("u1").kAuth)}) {
    EXPECT_THAT(logger->text(), Not(HasSubstr(secret)));
    EXPECT_THAT(logger->text(), Not(HasSubstr(hexString(*decodeBase64(secret)))));
  }
}

/// Lives where the default app does, under another identifier.
struct RenamedApp : platform::AppEnvironment {
  explicit RenamedApp(std::string name) : name_{std::move(name)} {}
  std::string identifier() const override { return name_; }
  std::filesystem::path documentsDirectory() const override { return documents_; }
  std::filesystem::path cachesDirectory() const override { return caches_; }

  std::string name_;
  std::filesystem::path documents_ = platform::app()->documentsDirectory();
  std::filesystem::path caches_ = platform::app()->cachesDirectory();
};

TEST_F(Verification, NamesTheAppBesideThePushAddressOnlyIfItHasAnIdentifier) {
  for (const std::optional<std::string>& identifier : {std::optional<std::string>{"bankapp"}, {}}) {
    platform::use(std::make_shared<RenamedApp>(identifier.value_or("")));
    KYC::startSession(connector.url(), std::nullopt, {}, std::nullopt, "token").get();
    EXPECT_EQ(connector.http().requests("create_session").back().member("/push_address/app_id"), identifier);
  }
}

TEST_F(Verification, OneChallengeServesUntilItExpires) {
  const KYCSession session = start().get();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(KYC::getSessionStatus(session).get().status, Status::created);
  }
  EXPECT_EQ(connector.http().requests("get_challenge").size(), 1);

  clock->advance(1);
  KYC::declineSession(session).get();
  EXPECT_EQ(KYC::getSessionStatus(session).get().status, Status::verificationDeclinedByUser);
  EXPECT_EQ(connector.http().requests("get_challenge").size(), 2);
  EXPECT_EQ(thrownBy<KRServerError>([&] { KYC::declineOCRResults(session).get(); }), KRKYCError::sessionStatusInvalid);
}

TEST_F(Verification, AConnectorThatNamesAnothersSessionIsNotSentItsProof) {
  const KYCSession genuine = start().get();
  KYC::getSessionStatus(genuine).get();

  StandInConnector other;
  KYCSession impostor = KYC::startSession(other.url(), std::nullopt, {}, std::nullopt, std::nullopt).get();
  impostor.sessionID = genuine.sessionID;
  EXPECT_THROW(KYC::getSessionStatus(impostor).get(), KRServerError);
  EXPECT_THAT(other.http().requests("get_session_status"), testing::IsEmpty());
}

// The session's proof, its media and the device's data are for the connector alone: a redirect within it is followed,
// and none leads elsewhere.
TEST_F(Verification, NoRedirectTakesTheSessionsRequestsToAnotherOrigin) {
  server::HttpListener stranger{[](const server::HttpRequest&) { return server::HttpReply{.body = "{}"}; }};
  std::optional<KYCSession> session;
  const struct {
    std::string path;
    std::function<void()> send;
  } requests[] = {
      {"create_session", [&] { session = start().get(); }},
      {"get_session_status", [&] { KYC::getSessionStatus(*session).get(); }},
      {"upload_source", [&] { KYC::uploadMedia(toBytes("selfie"), "png", KYCMediaType::photoSelfie, *session).get(); }},
  };
  for (const auto& request : requests) {
    connector.http().answer(request.path, {.status = 307, .location = request.path});
    request.send();
    connector.http().answer(request.path, {.status = 307, .location = stranger.url() + "/d"});
    EXPECT_EQ(codeThrownBy<URLError>(request.send), URLError::Code::redirectToAnotherOrigin) << request.path;
  }
  EXPECT_THAT(stranger.requests(), testing::IsEmpty());
}

const ChildRoutine resumeSession{"resumeSession", [](const ChildArguments&) {
                                   startSDK();
                                   EXPECT_EQ(KYC::getSessionStatus(KYC::sessions().at(0)).get().status,
                                             Status::created);
                                 }};

TEST_F(Verification, ASessionSurvivesARestartButNotClosing) {
  const KYCSession session = start().get();
  EXPECT_EQ(connector.http().requests().at(0).member("/app_extra"), "{}");
  EXPECT_TRUE(ChildProcess{resumeSession}.succeeds());

  KYC::getSessionStatus(session).get();
  KYC::closeSession(session);
  EXPECT_KRERROR(KYC::getSessionStatus(session).get(), secureEnclaveError);
  EXPECT_TRUE(KYC::sessions().empty());
  EXPECT_FALSE(anySessionKeyIsLeft());
}

/// Closes a session just after its key has signed a challenge.
struct ClosingLogger final : KRLoggerProtocol {
  void debug(std::string_view message, KRLoggingCategory) override {
    if (message.starts_with("Signature: ")) {
      KYC::closeSession(KYC::sessions().at(0));
    }
  }
  void error(std::string_view, KRLoggingCategory) override {}
  void sensitive(std::string_view, KRLoggingCategory) override {}
};

TEST_F(Verification, ASessionClosedDuringARequestKeepsNoProof) {
  const KYCSession session = start().get();
  KRSDK::setLogger(std::make_shared<ClosingLogger>());
  KYC::getSessionStatus(session).get();
  EXPECT_KRERROR(KYC::getSessionStatus(session).get(), secureEnclaveError);
}

TEST_F(Verification, ConcurrentStartsLoseNoSession) {
  platform::appDefaults()->setValue("sessions", "not a list");
  std::vector<Task<KYCSession>> tasks;
  std::generate_n(std::back_inserter(tasks), 12, [&] { return start(); });
  std::vector<KYCSession> started;
  for (const Task<KYCSession>& task : tasks) {
    started.push_back(task.get());
  }
  EXPECT_THAT(KYC::sessions(), testing::UnorderedElementsAreArray(started));
}

TEST_F(Verification, ASessionThatThisVersionCannotReadIsSkippedAndKeptAsItIs) {
  const std::string later = R"({"verifiers":[],"kyc_session_id":"later","sessionKeypairLabel":"L",)"
                            R"("kycConnectorURL":"https://kyc.example","required_sources":["PHOTO_DRIVING_LICENCE"]})";
  const KYCSession first = start().get();
  const std::string stored = platform::appDefaults()->value("sessions").value();
  platform::appDefaults()->setValue("sessions", stored.substr(0, stored.size() - 1) + "," + later + "]");
  EXPECT_THAT(KYC::sessions(), ElementsAre(first));

  const KYCSession second = start().get();
  EXPECT_THAT(KYC::sessions(), ElementsAre(first, second));
  KYC::closeSession(first);
  KYC::setSessions(KYC::sessions());
  EXPECT_THAT(KYC::sessions(), ElementsAre(second));
  const Json::Array kept = decodeJson<Json::Array>(Json::parse(platform::appDefaults()->value("sessions").value()));
  EXPECT_THAT(kept, testing::UnorderedElementsAre(Json::parse(later), second.encode()));
}

TEST_F(Verification, AFailedStartLeavesNothingBehind) {
  connector.http().answer("", server::Refusal{server::ErrorCode::SystemNotFound, "no"}.reply());
  EXPECT_SERVER_ERROR(start().get(), systemNotFound);
  connector.http().answer("", {200, "<html>"});
  EXPECT_THROW(start().get(), DecodingError);
  for (const char* qr :
       {"{}", "[]", "no JSON", R"({"kr-kyc-connector-url": 5})", R"({"kr-kyc-connector-url": "no URL"})"}) {
    EXPECT_KRERROR(KYC::startSession(qr, std::nullopt, {}).get(), invalidJSON) << qr;
  }
  EXPECT_TRUE(KYC::sessions().empty());
  EXPECT_FALSE(anySessionKeyIsLeft());
}

TEST(ConnectorDate, HasOneStrictForm) {
  EXPECT_EQ(parseConnectorDate("2024-01-31 10:20:30.5 +0300"), dateSince1970(1706685630.5));
  EXPECT_EQ(parseConnectorDate("2024-01-31 06:50:30.250000000 -0030"), dateSince1970(1706685630.25));
  EXPECT_EQ(connectorDateText(dateSince1970(1706685630)), "2024-01-31 07:20:30.0 +0000");
  for (const char* text :
       {"", "2024-01-31T10:20:30.5Z", "2024-01-31 10:20:30 +0300", "2024-01-31 10:20:30. +0300",
        "2024-01-31 10:20:30.1234567890 +0300", "2023-02-29 10:20:30.5 +0300", "2024-01-31 24:00:00.0 +0300"}) {
    EXPECT_EQ(parseConnectorDate(text), std::nullopt) << text;
  }
}

TEST(KYCModels, AStatusForgivesOnlyItsCredentials) {
  const auto decode = [](const std::string& members) {
    return KYCSessionStatus::decode(Json::parse(R"({"created_at": "2024-01-31 10:20:30.5 +0000", )" + members + "}"));
  };
  const KYCSessionStatus status = decode(R"("status": 26, "credentials": 5, "app_extra": null,
                                            "verifier": {"name": "v", "verifierStatus": "CREDS_REQUESTED"})");
  EXPECT_EQ(status.status, Status::finished);
  EXPECT_FALSE(status.credentials);
  EXPECT_EQ(status.verifier->encode().dump(), R"({"verifierStatus":"CREDS_REQUESTED","name":"v"})");

  for (const char* members :
       {R"("status": 27)", R"("status": -1)", R"("status": "5")", R"("status": 1, "app_extra": [])",
        R"("status": 1, "verifier": {"name": "v", "verifierStatus": "creds_requested"})"}) {
    EXPECT_THROW(decode(members), DecodingError) << members;
  }
}

TEST(KYCModels, CapabilitiesCollapseOnlyWholeDuplicatesAndRefuseAnUnknownMedium) {
  const auto decode = [](const std::string& analysers) {
    return KYCInfo::decode(Json::parse(R"({"available_verifiers": [{"name": "v", "preliminary_ready": true},
                                                                    {"name": "v", "preliminary_ready": true},
                                                                    {"name": "v", "preliminary_ready": false}],
                                           "available_ocr_retrievers": [], "available_analysers": [)" +
                                       analysers + "]}"));
  };
  const std::string selfieThenScan = R"({"type": "a", "required_sources": ["PHOTO_SELFIE", "VIDEO_LIVENESS_SCAN",
                                         "PHOTO_SELFIE"], "preliminary_only": false, "preliminary_stage": true})";
  const std::string scanThenSelfie = R"({"type": "a", "required_sources": ["VIDEO_LIVENESS_SCAN", "PHOTO_SELFIE"],
                                         "preliminary_only": false, "preliminary_stage": true})";
  const KYCInfo info = decode(selfieThenScan + "," + scanThenSelfie);
  EXPECT_EQ(info.availableVerifiers.size(), 2);
  ASSERT_EQ(info.availableAnalysers.size(), 1);
  EXPECT_EQ(info.availableAnalysers.begin()->requiredSources.size(), 2);
  EXPECT_EQ(KYCInfo::decode(info.encode()).availableAnalysers, info.availableAnalysers);

  std::string unknownMedium = scanThenSelfie;
  unknownMedium.replace(unknownMedium.find("VIDEO_LIVENESS_SCAN"), 19, "VIDEO_LIVENESS_WINK");
  std::string withoutStage = scanThenSelfie;
  withoutStage.erase(withoutStage.find(", \"preliminary_stage\""));
  for (const std::string& analyser : {unknownMedium, withoutStage + "}"}) {
    EXPECT_THROW(decode(analyser), DecodingError) << analyser;
  }
}

TEST(KYCModels, TheCapabilitiesMembersTravelInTheConnectorsFormAndHashByValue) {
  const std::string verifier = R"({"name":"v","preliminary_ready":true})";
  EXPECT_EQ(KYCInfo::VerifierInfo::decode(Json::parse(verifier)).encode().dump(), verifier);
  EXPECT_EQ(KYCInfo::OCRRetrieverInfo::decode(Json::parse(R"({"type":"passport","more":1})")).encode().dump(),
            R"({"type":"passport"})");
  const auto analyser = [](std::string_view sources, bool stage = true) {
    return KYCInfo::AnalyserInfo::decode(Json::parse(R"({"type":"a","required_sources":[)" + std::string{sources} +
                                                     R"(],"preliminary_only":false,"preliminary_stage":)" +
                                                     (stage ? "true" : "false") + "}"));
  };
  const KYCInfo::AnalyserInfo scanAndSelfie = analyser(R"("PHOTO_SELFIE","VIDEO_LIVENESS_SCAN")");
  EXPECT_EQ(scanAndSelfie.encode().dump(), R"({"type":"a","required_sources":["VIDEO_LIVENESS_SCAN","PHOTO_SELFIE"],)"
                                           R"("preliminary_only":false,"preliminary_stage":true})");
  const KYCInfo::AnalyserInfo reordered = analyser(R"("VIDEO_LIVENESS_SCAN","PHOTO_SELFIE")");
  EXPECT_EQ(std::hash<KYCInfo::AnalyserInfo>{}(reordered), std::hash<KYCInfo::AnalyserInfo>{}(scanAndSelfie));
  EXPECT_EQ((std::unordered_set{scanAndSelfie, reordered, analyser(R"("PHOTO_SELFIE")"),
                                analyser(R"("PHOTO_SELFIE","VIDEO_LIVENESS_SCAN")", false)})
                .size(),
            3);
  EXPECT_EQ((std::unordered_set{KYCInfo::VerifierInfo{"v", true}, {"v", true}, {"v", false}}).size(), 2);

  EXPECT_THROW(KYCInfo::VerifierInfo::decode(Json::parse(R"({"name":"v"})")), DecodingError);
  EXPECT_THROW(KYCInfo::OCRRetrieverInfo::decode(Json::parse(R"({"type":1})")), DecodingError);
  EXPECT_THROW(analyser(R"("PHOTO_SELFIE","SELFIE")"), DecodingError);
}

TEST(KYCModels, CredentialsHoldWhateverContentCame) {
  for (const char* text : {R"({"credentials_type":"krkey"})", R"({"credentials_type":"krkey","content":null})"}) {
    const KYCCredentials credentials = KYCCredentials::decode(Json::parse(text));
    EXPECT_EQ(credentials.credentialsType, "krkey");
    EXPECT_TRUE(credentials.content.empty()) << text;
  }
  const auto nested = KYCCredentials::decode(Json::parse(R"({"credentials_type":"k","content":{"a":[1,{"b":null}]}})"));
  EXPECT_EQ(Json{nested.content}.dump(), R"({"a":[1,{"b":null}]})");
  for (const char* text :
       {R"({"content":{}})", R"({"credentials_type":1})", R"({"credentials_type":"k","content":[]})"}) {
    EXPECT_THROW(KYCCredentials::decode(Json::parse(text)), DecodingError) << text;
  }
}

TEST(KYCModels, StagesAndVerifierStatesComeOnlyFromTheirOwnValues) {
  EXPECT_EQ(kycSessionStatus(0), Status::undefined);
  EXPECT_EQ(kycSessionStatus(26), Status::finished);
  EXPECT_EQ(rawValue(Status::krkeyReady), 24);
  for (const std::int64_t number : {-1, 27}) {
    EXPECT_EQ(kycSessionStatus(number), std::nullopt) << number;
  }
  using VerifierStatus = KYCSessionStatus::Verifier::Status;
  EXPECT_EQ(verifierStatus("CREDS_REQUESTED"), VerifierStatus::credentialsRequested);
  EXPECT_EQ(verifierStatus("VERIFICATION_POSTPONED"), VerifierStatus::postponed);
  for (const char* text : {"creds_requested", "VERIFICATION_SUCCESS ", ""}) {
    EXPECT_EQ(verifierStatus(text), std::nullopt) << text;
  }
}

TEST(KYCModels, ASessionIsStoredUnderItsOwnKeys) {
  const std::string stored = R"({"verifiers":["Registry"],"kyc_session_id":"s1","sessionKeypairLabel":"L",)"
                             R"("kycConnectorURL":"https://kyc.example/api","required_sources":["PHOTO_SELFIE"]})";
  const KYCSession session = KYCSession::decode(Json::parse(stored));
  EXPECT_EQ(session.sessionKeypairLabel, "L");
  EXPECT_EQ(session.kycConnectorURL, "https://kyc.example/api");
  EXPECT_FALSE(session.preliminaryVerifier);
  EXPECT_EQ(session.encode().dump(), stored);
}

TEST(KYCModels, AKYCErrorIsItsCode) {
  const KRKYCError error = KRKYCError::decode(Json::parse(R"({"error_code": 603, "error_message": "gone"})"));
  EXPECT_TRUE(error == KRKYCError::sessionNotExists);
  EXPECT_STREQ(error.what(), "The verification session does not exist.");
  EXPECT_FALSE(error.matches(KRServerError{603}));
  EXPECT_STREQ((KRKYCError{999, "own words"}.what()), "own words");
}

}  // namespace
}  // namespace krsdk::test
