#include <krsdk/auto_signer.h>

#include "platform/base/ownership.h"
#include "sdk/crypto/signing/autosign_signature.h"
#include "sdk/keys/keys_manager.h"
#include "sdk/logging/log.h"
#include "sdk/models/binary_data_cache.h"
#include "sdk/network/request.h"
#include "sdk/network/response.h"
#include "sdk/storage/user_presence.h"
#include "sdk/storage/user_work_lock.h"
#include "sdk/transactions/answering.h"

namespace krsdk {
namespace {

/// A deletion, here or in another process, takes the pair along with the user, who is then gone rather than
/// unregistered.
void requireAutosign(const KRUser& user) {
  if (!user.options.isAutosignEnabled() || !user.isRegisteredToAutosign()) {
    ActingFor::requirePresent(user);
    throw KRError{KRError::autosignUnavailable};
  }
}

/// The pair may go with a deletion in another process after the check too.
Bytes signatureOf(const KRTransaction& transaction, const KRUser& user) {
  try {
    return autosignSignature(transaction, user);
  } catch (const std::exception&) {
    ActingFor::requirePresent(user);
    throw;
  }
}

struct RegisterAutosignPublicKeyInteraction {
  static constexpr Version compatibleVersion{.min = 3};
  KRUser user;

  void perform(const InteractionContext& context) const {
    if (!user.options.isAutosignEnabled()) {
      throw KRError{KRError::autosignUnavailable};
    }
    // A second call, in this process or another, must neither take a pair that is still on its way for a registered
    // one, nor replace it: it waits, and then finds what the first one left.
    const UserWorkLock lock{user};
    if (user.isRegisteredToAutosign()) {
      return;
    }
    // A user of an old key version never counts as registered, and may have a pair from an earlier call. So may one
    // whose earlier registration was cut short, by a kill or a lost answer: that pair is still marked as pending.
    const std::string label = user.uniqueID();
    KeysManager::autosign.removeKeyPair(label);
    KeysManager::autosign.markPending(label);
    ScopeExit removePair{[&] { KeysManager::autosign.removeKeyPair(label); }};
    const KeyPair pair = KeysManager::autosign.generateKeyPair(label);

    const Json body = JsonEncoder{}.add("autosign_public_key", der(pair.publicKey));
    const Endpoint endpoint{HTTPMethod::patch, context.baseURL, {user.systemID, "users", user.userID}};
    Request{.endpoint = endpoint, .version = context.version, .user = user, .body = body}.send();
    KeysManager::autosign.settle(label);
    removePair.dismiss();
  }
};

struct GetScoringSettingsInteraction {
  static constexpr Version compatibleVersion{.min = 3};
  KRUser user;

  Json perform(const InteractionContext& context) const {
    return decodeResponse<Json>(userRequest(context, user, {"scoring", "ios"}).send());
  }
};

struct GetAutosignTransactionsListInteraction {
  static constexpr Version compatibleVersion{.min = 3};
  KRUser user;

  std::vector<std::string> perform(const InteractionContext& context) const {
    logDebug(Category::operations, "Getting autosign transactions for the user's {}", user.userID);
    requireAutosign(user);
    const Request request = userRequest(context, user, {"transactions", "get_autoconfirm_list"});
    return decodeResponse<std::vector<std::string>>(request.send());
  }
};

/// Whether a transaction is eligible is the server's to decide, so the transaction's own flag is not looked at.
struct AutosignInteraction {
  static constexpr Version compatibleVersion = kAnyVersion;
  KRTransaction transaction;
  KRUser user;
  KRScoringParameters parameters;

  void perform(const InteractionContext& context) const {
    logDebug(Category::autosign, "Autosigning transaction {}", transaction.transactionID);
    requireAutosign(user);
    const ConfirmationBody body{.signature = hexString(signatureOf(transaction, user))};
    Request request =
        userRequest(context, user, {"transactions", transaction.transactionID, "autoconfirm"}, toJson(body));
    request.extraParameters = parameters;
    request.send();
    removeStoredBinaryData(transaction);
  }
};

}  // namespace

Task<void> KRAutoSigner::registerToAutosign(KRUser user) {
  return start(RegisterAutosignPublicKeyInteraction{std::move(user)});
}

std::stop_source KRAutoSigner::fetchScoringSettings(KRUser user, Callback<Json> finish) {
  std::stop_source stop;
  auto fetch = [user = std::move(user), finish = std::move(finish)] {
    finish(Result<Json>::of([&] { return run(GetScoringSettingsInteraction{user}, user); }));
  };
  runInBackground(std::move(fetch), JobKind::Work, stop);
  return stop;
}

Task<std::vector<std::string>> KRAutoSigner::getAutosignTransactionsList(KRUser user) {
  return start(GetAutosignTransactionsListInteraction{std::move(user)});
}

Task<void> KRAutoSigner::autosign(KRTransaction transaction, KRUser user, KRScoringParameters scoringParameters) {
  return start(AutosignInteraction{std::move(transaction), std::move(user), std::move(scoringParameters)});
}

}  // namespace krsdk
