#include "sdk/users/renewal/renewal.h"

#include "platform/base/background.h"
#include "platform/base/random.h"
#include "sdk/crypto/byte_forms.h"
#include "sdk/keys/handles_manager.h"
#include "sdk/logging/log.h"
#include "sdk/models/user_json.h"
#include "sdk/network/request.h"
#include "sdk/network/response.h"
#include "sdk/storage/storage_manager.h"
#include "sdk/storage/user_presence.h"
#include "sdk/storage/user_work_lock.h"
#include "sdk/users/activation.h"
#include "sdk/users/password/password_storing.h"
#include "sdk/users/password/pending_change.h"
#include "sdk/users/registration.h"
#include "sdk/users/renewal/renew_request.h"

namespace krsdk {
namespace {

struct KRRenewBody {
  const RenewRequest& proof;
};

Json toJson(const KRRenewBody& body) {
  return JsonEncoder{}
      .add("signature", body.proof.signature)
      .add("hmac", body.proof.confirmationCode)
      .add("salt", body.proof.salt);
}

SecretBytes typedPassword(const KRUser& user, const SecretBytes& secret) {
  if (user.options.hasOnlineCredentials()) {
    return HandlesManager::shared().getHandle(HandleType::originalPassword, user);
  }
  return HandlesManager::shared().findHandle(HandleType::originalPassword, user).value_or(secret);
}

/// One renewal, from the server's challenge on.
class Renewal {
 public:
  /// Throws `handleInvalid` unless the password has been submitted.
  Renewal(const InteractionContext& context, const KRUser& user)
      : context_{context},
        user_{user},
        cryptor_{cryptorFor(user)},
        secret_{HandlesManager::shared().getHandle(HandleType::password, user)},
        password_{typedPassword(user, secret_)},
        newUniqueID_{KRUser{.userID = user.userID, .internal = {.storageID = newStorageID_}}.uniqueID()} {}

  KRUser complete(const RenewKeyChallenge& challenge) const {
    requireCurrentSecret();
    const std::string publicKey = createKey();
    const RenewRequest proof = prove(challenge, publicKey);

    checkCancellation();
    const CancellationShield shield;
    const KRUser renewed = fetchRenewedUser(proof);
    requireCurrentUser(renewed);
    activate(renewed);
    store(renewed, publicKey);
    registerKey(renewed, proof);
    replace();
    if (renewed.options.hasOnlineCredentials()) {
      setPassword(renewed);
    }
    requireNoDeletion(user_);
    return StorageManager::fetchUser(renewed);
  }

 private:
  /// The handles are this process's own, and another process may have changed the password since they were read. Now
  /// that no change can begin, a secret that no longer opens the current keys counts as none: the renewed keys must not
  /// go under it, and no key is made for them.
  void requireCurrentSecret() const {
    try {
      (void)cryptor_.storedKeys(user_, secret_);
    } catch (const KRError&) {
      ActingFor::requirePresent(user_);
      throw;
    }
  }

  std::string createKey() const {
    cryptor_.createKeys(newUniqueID_);
    std::string publicKey = cryptor_.publicKey(newUniqueID_);
    logDebug(Category::renewing, "New public key: {}", publicKey);
    return publicKey;
  }

  /// The current keys sign, and a deletion in another process may have taken them meanwhile.
  RenewRequest prove(const RenewKeyChallenge& challenge, const std::string& publicKey) const {
    try {
      return {user_, challenge, secret_, publicKey, *cryptor_.signer(user_, secret_)};
    } catch (const std::exception&) {
      KRUser withNewKey = user_;
      withNewKey.internal.storageID = newStorageID_;
      requireCurrentUser(withNewKey);
      throw;
    }
  }

  KRUser fetchRenewedUser(const RenewRequest& proof) const {
    logDebug(Category::renewing, "Getting updated key");
    const Request request = userRequest(context_, user_, {"key", "renew", "response"}, toJson(KRRenewBody{proof}));
    const auto updated = decodeResponse<RenewUpdatedKey>(request.send(Logging::sensitive));

    logDebug(Category::renewing, "Extracting the renewed user's data");
    auto renewed = parseJson<KRUser>(updated.keyJSON.text());
    renewed.internal.storageID = newStorageID_;
    if (renewed.userID != user_.userID || renewed.cryptographyType != user_.cryptographyType) {
      throw KRError{KRError::internalError};  // Such a user would never find the new key.
    }
    return renewed;
  }

  /// Until the server has the new key, a user who has been deleted meanwhile, here or in another process, takes it
  /// along: nothing would ever use it.
  void requireCurrentUser(const KRUser& renewed) const {
    try {
      ActingFor::requirePresent(user_);
    } catch (const KRError&) {
      discard(renewed);
      throw;
    }
  }

  /// Once the server has it, a deletion of the current user that has begun meanwhile waits for this renewal, and then
  /// removes the renewed user too, and reports it under the key that the server holds.
  static void requireNoDeletion(const KRUser& user) {
    if (ActingFor::isRemovedHere(user)) {
      throw KRError{KRError::userNotFound};
    }
  }

  /// Nobody types this one: both sides derive it from the current keys.
  SecretBytes activationCode() const {
    UserKeys keys = cryptor_.storedKeys(user_, secret_);
    keys.kHMAC.append(keys.kAuth.view());
    return secretHexString(SecretBytes{cryptor_.hash(keys.kHMAC.view())});
  }

  void activate(const KRUser& renewed) const {
    if (renewed.isActivated()) {
      holdPlainKeys(renewed);
    } else if (renewed.options.hasOnlineCredentials()) {
      ActivationInteractor{renewed, activationCode()}.perform(context_);
    } else {
      ActivationInteractor{renewed, activationCode()}.activateOffline();
    }
  }

  /// The server sets a password only for a registered key. Until then the keys go under the current secret, with the
  /// change noted as pending. Neither this nor the registration of the key goes on once a deletion of the current user
  /// has begun, which waits for the renewal: the renewed user would outlive it.
  void store(const KRUser& renewed, const std::string& publicKey) const {
    HandlesManager::shared().addHandle(SecretBytes{publicKey}, HandleType::publicKey, renewed);
    if (user_.registeredDeviceToken) {
      HandlesManager::shared().addHandle(SecretBytes{*user_.registeredDeviceToken}, HandleType::deviceToken, renewed);
    }
    try {
      ActingFor::requirePresent(user_);
      // The name and the salt come from the current entry: the host's value may be older than a rename or a change of
      // password.
      if (renewed.options.hasOnlineCredentials()) {
        StorageManager::saveReplacement(renewed, user_, secret_);
        StorageManager::setPendingChange(renewed, makePendingChange(renewed, secret_, password_));
      } else {
        if (!validate(renewed.options.passwordPolicy(), password_.text())) {
          throw KRError{KRError::passwordDoesNotMatchTheConditions};
        }
        StorageManager::saveReplacement(renewed, user_, password_);
      }
    } catch (const std::exception&) {
      discard(renewed);
      throw;
    }
  }

  /// Only a refusal proves that the server has kept the current key. After any other failure both users stay.
  void registerKey(const KRUser& renewed, const RenewRequest& proof) const {
    logDebug(Category::renewing, "Registering the renewed user with id: {}", renewed.userID);
    logDebug(Category::renewing, "- New public Key: {}", proof.publicKey);
    const UserRegistrationBody body{.publicKey = proof.publicKey,
                                    .publicKeySignature = proof.publicKeySignature,
                                    .fingerprint = fingerprintFor(renewed)};
    Request request = userRequest(context_, user_, {"key", "renew", "register"}, toJson(body));
    request.user = renewed;
    try {
      ActingFor::requirePresent(user_);
    } catch (const KRError&) {
      discardStored(renewed);
      throw;
    }
    try {
      request.send(Logging::sensitive);
    } catch (const KRServerError&) {
      discardStored(renewed);
      throw;
    }
  }

  /// A deletion that has begun in this process waits for the renewal, and may have been given the stored renewed user.
  /// Left listed, that entry leads it to every entry of the person, and it reports under each key while the server
  /// refuses; discarded, it would leave the current user listed.
  void discardStored(const KRUser& renewed) const {
    if (!ActingFor::isRemovedHere(user_)) {
      discard(renewed);
    }
  }

  /// A user whom the host has deleted meanwhile, here or in another process, stays deleted, and so does the renewed
  /// one: a deletion removes every entry of the person.
  void replace() const {
    ActingFor::requirePresent(user_);
    StorageManager::removeReplacedUser(user_);
  }

  /// To the person the password has not changed, so no event says that it has.
  void setPassword(const KRUser& renewed) const {
    HandlesManager::shared().addHandle(secret_, HandleType::password, renewed);
    try {
      const CredentialResponse credential = setOnlinePassword(context_, renewed, password_);
      StorageManager::update(renewed, std::nullopt, credential.credentialValue, credential.salt);
    } catch (const std::exception&) {
      requireNoDeletion(user_);
      throw;
    }
  }

  /// The entry and the new key go together or not at all. The error to report is the one that led here.
  static void discard(const KRUser& renewed) {
    try {
      StorageManager::removeUser(renewed);
    } catch (const std::exception& error) {
      logError(Category::renewing, "{}", error.what());
    }
  }

  const InteractionContext& context_;
  const KRUser& user_;
  const CryptorProtocol& cryptor_;
  /// What opens the current keys: with online credentials, not the password.
  SecretBytes secret_;
  SecretBytes password_;
  std::string newStorageID_ = makeUUID();
  std::string newUniqueID_;
};

}  // namespace

KRUser RenewUserInteraction::perform(const InteractionContext& context) const {
  logDebug(Category::renewing, "Renewing user with id {}", user.userID);
  // A second renewal would register a key of its own after the first has replaced the user, and the server would keep
  // a key that nothing stores. So it waits, and finds the user gone. Work for the renewed user waits too.
  const UserWorkLock work{user};
  StorageManager::fetchUser(user);
  const Request request = userRequest(context, user, {"key", "renew", "challenge"});
  const auto challenge = decodeResponse<RenewKeyChallenge>(request.send(Logging::sensitive));
  return Renewal{context, user}.complete(challenge);
}

}  // namespace krsdk
