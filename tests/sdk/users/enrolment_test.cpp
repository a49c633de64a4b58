#include "tests/sdk/users/enrolled_user.h"
#include "tests/support/child_process.h"
#include "tests/support/fakes.h"

namespace krsdk::test {
namespace {

using testing::AnyOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

const ChildRoutine signAfterRestart{"signAfterRestart", [](const ChildArguments& arguments) {
                                      startSDK();
                                      const KRUser user = onlyUser();
                                      EXPECT_EQ(user.publicKey, arguments.at(0));
                                      EXPECT_EQ(user.registeredDeviceToken, "token");
                                      EXPECT_FALSE(user.isReadyToSign());
                                      Users::submit(kPassword, user).get();
                                      EXPECT_TRUE(user.isReadyToSign());
                                      EXPECT_TRUE(signsUnder(user, server::fromHex(arguments.at(0)).value()));
                                      waitForBackgroundWork();
                                    }};

void expectSigningAfterRestart(StandInServer& bank, const server::UserRecord& record, bool storeFirst) {
  const KRUser user = activated(enrol(bank, record));
  if (storeFirst) {
    Users::store(user, "Name", kPassword).get();
    registerUser(user);
  } else {
    registerUser(user);
    Users::store(user, "Name", kPassword).get();
  }
  const server::UserRecord known = bank.user(user.userID);
  EXPECT_EQ(known.fingerprint, Users::fingerprint());
  EXPECT_THAT(known.pushAddress.value(), StartsWith(bank.version() == 2 ? "iOS token####users_test" : "Edna token"));
  EXPECT_TRUE(ChildProcess(signAfterRestart, {server::toHex(known.publicKey.value())}).succeeds());

  Users::deleteUser(user);
  waitForBackgroundWork();
  EXPECT_THAT(Users::users(), IsEmpty());
  EXPECT_FALSE(hasSigningKey(user));
  const std::size_t sent = bank.http().requests().size();
  if (user.options.hasOnlineCredentials()) {
    EXPECT_KRERROR(Users::submit(kPassword, user).get(), userNotFound);
  } else {
    EXPECT_KRERROR(Users::submit(kPassword, user).get(), invalidPassword);
  }
  waitForBackgroundWork();
  EXPECT_EQ(bank.http().requests().size(), sent);
}

using Enrolment = EachUserKind;
INSTANTIATE_TEST_SUITE_P(, Enrolment, testing::ValuesIn(kUserKinds), testing::PrintToStringParamName());

TEST_P(Enrolment, EndsInAUserWhoSignsAfterARestartInEitherOrder) {
  StandInServer legacyBank{2};
  for (const bool storeFirst : {false, true}) {
    SCOPED_TRACE(storeFirst);
    expectSigningAfterRestart(bank, GetParam().record(), storeFirst);
    EXPECT_THAT(bank.user("u1").events, ElementsAre("password_correct", "key_deleted"));
    if (!GetParam().online) {  // A legacy server keeps no credentials.
      expectSigningAfterRestart(legacyBank, GetParam().record(), storeFirst);
    }
  }
}

// A host forks while a thread of its own registers a user at a server that holds the request: the child registers
// another user, and the parent's registration goes on.
TEST_P(Enrolment, AForkedChildRegistersThoughAThreadOfItsParentWasRegistering) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  server::UserRecord otherRecord = GetParam().record();
  otherRecord.userID = "u2";
  const KRUser user = activated(server::enrol(bank, GetParam().record()));
  const KRUser other = activated(server::enrol(bank, otherRecord));
  bank.http().hold("users/u1?");
  Task<RegistrationResult> registration = Users::registerUser(user, "token", PushNotificationsService::edna());
  bank.http().awaitRequests("users/u1?");

  const int outcome = runForked([&] {
    ::alarm(kForkedChildPatienceSeconds);
    registerUser(other);
  });
  bank.http().release();
  registration.get();
  EXPECT_EQ(outcome, 0) << (outcome == -SIGALRM ? "the child waited for ever" : "");
  EXPECT_TRUE(bank.user("u2").publicKey.has_value());
}

TEST_P(Enrolment, RefusesAWrongCodeAndAWrongPassword) {
  const KRUser imported = Users::importUser(server::enrol(bank, GetParam().record()));
  const auto activate = [&] { Users::activate(imported, "654321").get(); };
  const auto submit = [] { Users::submit("wrong password", onlyUser()).get(); };
  if (GetParam().online) {
    EXPECT_SERVER_ERROR(activate(), activationCodeIncorrect);
  } else {
    const auto log = RecordingLogger::install();
    EXPECT_KRERROR(activate(), invalidActivationCode);
    // A wrong code mostly fails the cipher's padding. Now and then the padding holds by chance, and then the keys'
    // check refuses them.
    EXPECT_THAT(log->text(),
                AnyOf(HasSubstr(GetParam().family == Family::Gost
                                    ? "error Users: GostCSPError(code: 0x80090005). GostCSP error: 0x80090005\n"
                                    : "error Users: CommonCryptoError(rawValue: -4304). Cipher error: -4304\n"),
                      HasSubstr("error Users: KRError(code: 6). The password is wrong.\n")));
  }
  EXPECT_FALSE(imported.isActivated());
  EXPECT_FALSE(Users::store(imported, "Name", kPassword).result().ok());

  Users::activate(imported, server::kActivationCode).get();
  EXPECT_KRERROR(Users::store(imported, "Name", "").get(), emptyPassword);
  Users::store(imported, "Name", kPassword).get();
  if (GetParam().online) {
    EXPECT_SERVER_ERROR(submit(), passwordIncorrect);
  } else {
    EXPECT_KRERROR(submit(), invalidPassword);
    waitForBackgroundWork();
    EXPECT_THAT(bank.user("u1").events, ElementsAre("password_incorrect"));
  }
  EXPECT_FALSE(onlyUser().isReadyToSign());
}

TEST_P(Enrolment, ARefusedRegistrationLeavesNoKeyAndNeverCostsTheRegisteredOne) {
  const KRUser imported = activated(server::enrol(bank, GetParam().record()));
  Users::store(imported, "Name", kPassword).get();
  Users::submit(kPassword, onlyUser()).get();
  waitForBackgroundWork();
  bank.refuse("users/u1?");
  EXPECT_SERVER_ERROR(registerUser(imported), requestError);
  EXPECT_FALSE(hasSigningKey(imported));
  EXPECT_EQ(onlyUser().registeredDeviceToken, std::nullopt);

  // The password is held, so the new key is under it at once.
  EXPECT_EQ(Json{registerUser(imported).appExtra}.dump(), R"({"greeting":"Welcome"})");
  EXPECT_TRUE(signsUnder(onlyUser(), bank.user("u1").publicKey.value()));

  // The imported copy still says that there is no key.
  bank.refuse("users/u1?");
  EXPECT_SERVER_ERROR(registerUser(imported, "another token"), requestError);
  registerUser(onlyUser());
  const server::HttpRequest repeated = bank.http().requests("users/u1?").back();
  EXPECT_EQ(repeated.member("/public_key"), std::nullopt);
  EXPECT_EQ(repeated.member("/push_address"), std::nullopt);
  EXPECT_TRUE(signsFor(bank, onlyUser()));
}

TEST_P(Enrolment, RegistrationsAtOnceLeaveOneKey) {
  const KRUser imported = activated(server::enrol(bank, GetParam().record()));
  Users::store(imported, "Name", kPassword).get();
  std::vector<Task<RegistrationResult>> registrations;
  for (const char* token : {"token 1", "token 2", "token 3", "token 4"}) {
    registrations.push_back(Users::registerUser(imported, token, PushNotificationsService::edna()));
  }
  for (const Task<RegistrationResult>& registration : registrations) {
    registration.get();
  }
  const std::vector<server::HttpRequest> sent = bank.http().requests("users/u1?");
  EXPECT_EQ(sent.size(), registrations.size());
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const auto& request) { return request.member("/public_key"); }),
            1);
  EXPECT_TRUE(signsFor(bank, onlyUser()));
}

TEST_P(Enrolment, AKeyWhosePublicHalfExpiredBeforeStoringIsSentAgain) {
  const KRUser imported = activated(server::enrol(bank, GetParam().record()));
  registerUser(imported);
  const std::string registered = bank.user("u1").publicKey.value();
  HandlesManager::shared().removeHandle(HandleType::publicKey, imported);  // As a long absence from the app does.
  Users::store(imported, "Name", kPassword).get();
  if (GetParam().family ==
      Family::Gost) {  // The keychain tells an ECDSA key's public half, but the container is locked.
    EXPECT_EQ(onlyUser().publicKey, std::nullopt);
    EXPECT_KRERROR(registerUser(onlyUser(), "another token"), handleInvalid);
  }
  Users::submit(kPassword, onlyUser()).get();
  bank.refuse("users/u1?");
  EXPECT_SERVER_ERROR(registerUser(onlyUser(), "another token"), requestError);
  registerUser(onlyUser(), "another token");
  EXPECT_EQ(bank.user("u1").publicKey, registered);
  EXPECT_EQ(onlyUser().publicKey, server::toHex(registered));
  EXPECT_TRUE(signsFor(bank, onlyUser()));
}

TEST(LegacyRegistration, StopsAtARefusalAndCanBeRepeated) {
  startSDK();
  StandInServer bank{2};
  const KRUser user = activated(enrol(bank, UserKind{Family::Gost, false}.record()));
  Users::store(user, "Name", kPassword).get();
  for (const char* step : {"reg_fingerprint", "reg_pubkey", "reg_device"}) {
    bank.refuse(step);
    EXPECT_SERVER_ERROR(registerUser(user), requestError) << step;
    EXPECT_FALSE(hasSigningKey(user)) << step;
  }
  EXPECT_EQ(bank.http().requests("reg_device").size(), 1);
  registerUser(user);
  EXPECT_TRUE(signsFor(bank, onlyUser()));
}

TEST(RegistrationResult, TakesAppExtraOnlyAsTheTextOfAnObject) {
  const std::pair<const char*, const char*> accepted[] = {
      {R"({"app_extra": "{\"a\": 1, \"b\": [null]}"})", R"({"a":1,"b":[null]})"},
      {R"({"app_extra": "{}"})", "{}"},
      {R"({"app_extra": null})", "{}"},
      {"{}", "{}"},
  };
  for (const auto& [answer, appExtra] : accepted) {
    EXPECT_EQ(Json{RegistrationResult::decode(Json::parse(answer)).appExtra}.dump(), appExtra) << answer;
  }
  for (const char* answer : {R"({"app_extra": {"a": 1}})", R"({"app_extra": "[1]"})", R"({"app_extra": "{"})"}) {
    EXPECT_THROW(RegistrationResult::decode(Json::parse(answer)), DecodingError) << answer;
  }
}

TEST(Proofs, MatchTheKnownAnswers) {
  FixedClock::install(1'700'000'000);
  startSDK();
  StandInServer bank;
  const struct {
    Family family;
    const char* activation;
    const char* password;
  } answers[] = {
      {Family::Ecdsa, "z3/aK/1vYBdoaMEGGbpJV2nGsdvop0lDrvaJZQUPOwE=", "txWmvJw/xUXWqZTZozLgY5h0TYu3Ta1FsLpZI3GoNEA="},
      {Family::Gost, "3oL+vYCCYqOAVwPg7orcw1fkZ+5ipYIu8SnZwLF/p+E=", "wMOwsiTJosU49kqVQx6/p7jE8tJaONaQWbMk0nPNV00="},
  };
  for (const auto& answer : answers) {
    server::UserRecord record = UserKind{answer.family, true}.record();
    record.keyForm = KeyForm::Plain;
    KRUser user = Users::importUser(enrol(bank, record));
    user.internal.credentialsSalt = toBytes("salt");
    Users::activate(user, "123456").result();
    Users::submit("secret", user).result();
    EXPECT_EQ(Json::parse(bank.http().requests("key/activate").back().body),
              (Json::Object{{"activation", answer.activation}, {"timestamp", 1'700'000'000'000}}));
    EXPECT_EQ(bank.http().requests("credentials/auth").back().member("/auth_value"), answer.password);

    user.internal.credentialsSalt.reset();
    EXPECT_KRERROR(Users::activate(user, "123456").get(), missingRequestedData);
  }
}

}  // namespace
}  // namespace krsdk::test
