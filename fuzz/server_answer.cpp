#include "fuzz/harness.h"
#include "fuzz/typed_errors.h"
#include "platform/base/atomic.h"
#include "tests/support/stored_user.h"

namespace krsdk::test {
namespace {

using Transactions = KRTransactionsManager;
using KYC = KRKYCManager;

/// Gives each request the next of its answers. One that starts with "!" is a refusal.
class ScriptedSession final : public URLSession {
 public:
  explicit ScriptedSession(std::string_view answers) : answers_{answers} {}

  HTTPURLResponse perform(const URLRequest& request, const BodySink& sink, std::stop_token) override {
    const std::string_view answer = answers_.update([](std::string_view& rest) {
      const std::string_view next = rest.substr(0, rest.find(kSeparator));
      rest.remove_prefix(std::min(rest.size(), next.size() + kSeparator.size()));
      return next;
    });
    const bool refusal = answer.starts_with('!');
    sink(asBytes(answer.substr(refusal ? 1 : 0)));
    return {request.url, refusal ? 400 : 200};
  }

 private:
  Atomic<std::string_view> answers_;
};

void fetchAndSign(const KRUser& user) {
  const KRTransaction transaction = Transactions::getTransaction("t1", user).get();
  if (transaction.hasBinaryData()) {
    Transactions::getTransactionBinaryData(transaction, user).get();
  }
  Transactions::sign(transaction, user, {}, {}).get();
}

/// Starts a session, asks one thing of it, and closes it.
template <auto ask>
void verify(const KRUser& user) {
  const KYCSession session = KYC::startSession(user.interactionURL, {}, {}, {}, {}).get();
  const auto result = ask(session).result();
  KYC::closeSession(session);
  result.get();
}

struct Exchange {
  int version;
  void (*run)(const KRUser&);
};

constexpr Exchange kExchanges[] = {
    {7, fetchAndSign},
    {2, fetchAndSign},
    {7, [](const KRUser& user) { Transactions::getTransactionsList(user).get(); }},
    {7, [](const KRUser& user) { Transactions::getTransactionStatus("t1", user).get(); }},
    {7,
     [](const KRUser& user) {
       KROperationsManager::confirmEntireOperation(KROperationsManager::getOperation("o1", user).get(), user, {}).get();
     }},
    {7, [](const KRUser& user) { KRUsersManager::getCertificateInfo(user).get(); }},
    {7,
     [](const KRUser& user) {
       KRUsersManager::registerUser(user, makeUUID(), PushNotificationsService::apns()).get();
     }},
    {7, [](const KRUser& user) { KRUsersManager::renew(user).get(); }},
    {7, [](const KRUser& user) { KYC::getKYCInfo(user.interactionURL).get(); }},
    {7, verify<KYC::getSessionStatus>},
    {7, verify<KYC::getStatusHistory>},
    {7, verify<KYC::getKRUser>},
};

KRUser signingUser() {
  std::vector<KRUser> users = KRUsersManager::users();
  if (users.size() == 1 && users[0].systemID == "s1" && users[0].internal.keyVersion == 3 && !users[0].apiVersion) {
    return users[0];
  }
  // The first input, or the last one has renewed the user.
  startSDK();
  KRSDK::removeAllUsers();
  waitForBackgroundWork();
  startSDK();
  KRUser user = storedUser(KRUser::CryptingType::ecdsa);
  holdPassword(user);
  return user;
}

}  // namespace

// One byte picks what the host does; the rest is the answers of its server or connector, with a separator between them.
void fuzzOne(ByteView input) {
  const Exchange& exchange = kExchanges[takeChoice(input, std::size(kExchanges))];
  KRSDK::setFixedAPI(true);
  KRSDK::setURLSession(std::make_shared<ScriptedSession>(""));
  KRUser user = signingUser();
  user.apiVersion = exchange.version;

  KRSDK::setURLSession(std::make_shared<ScriptedSession>(asText(input)));
  expectTypedErrors([&] { exchange.run(user); });
  waitForBackgroundWork();
  KRSDK::clearCaches();

  const std::vector<KRUser> users = KRUsersManager::users();
  expect(!users.empty() && users[0].hasKeyPair(), "no answer costs the user or the key");
}

}  // namespace krsdk::test
