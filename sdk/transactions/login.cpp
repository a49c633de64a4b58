#include <krsdk/login.h>

#include "platform/services.h"
#include "platform/url.h"
#include "sdk/common/public_call.h"
#include "sdk/logging/log.h"
#include "sdk/network/request.h"
#include "sdk/transactions/answering.h"
#include "sdk/transactions/pulp.h"
#include "sdk/transactions/retrieval.h"
#include "sdk/users/qr/qr_payload.h"

namespace krsdk {
namespace {

std::optional<KRLogin> parseLogin(std::string_view source) {
  try {
    const Json document = Json::parse(source);
    const JsonDecoder json{document};
    KRLogin login{json.required<std::string>("sysId"), json.required<double>("expires")};
    login.internal = {.sessionID = json.required<std::string>("sid"),
                      .type = json.required<KRQRType>("type"),
                      .pulp = json.required<Bytes>("pulp"),
                      .loqURL = json.required<std::string>("loqUrl")};
    const bool usable = login.internal.type == KRQRType::login && isHTTPURL(login.internal.loqURL);
    return usable ? std::optional{std::move(login)} : std::nullopt;
  } catch (const DecodingError&) {
    return std::nullopt;
  }
}

bool isValid(const KRLogin& login) { return login.expirationTime > timeIntervalSince1970(platform::deviceTime()); }

void requireValid(const KRLogin& login) {
  if (!isValid(login)) {
    logError(Category::login, "QR code is expired");
    throw KRError{KRError::loginSessionIsExpired};
  }
}

/// The code's server names the transaction, and may name any of the person's, a payment among them.
void requireLogin(const KRTransaction& transaction) {
  if (transaction.type != TransactionType::login) {
    logError(Category::login, "QR code is invalid: the transaction ({}) is of type {}", transaction.transactionID,
             rawValue(transaction.type));
    throw KRError{KRError::invalidQR};
  }
}

struct RequestLoginTransactionInteraction {
  static constexpr Version compatibleVersion{.min = 3};
  KRLogin login;
  KRUser user;

  KRTransaction perform(const InteractionContext& context) const {
    logDebug(Category::login, "Requesting login credentials for {}", user.userID);
    if (!isValid(login)) {
      throw KRError{KRError::loginSessionIsExpired};
    }
    KRTransaction transaction = GetTransactionInteraction{requestTransactionID(context), user}.perform(context);
    requireLogin(transaction);
    if (!transaction.hasBinaryData()) {
      return transaction;
    }
    return GetTransactionBinaryDataInteraction{std::move(transaction), user}.perform(context);
  }

  /// The login server is not the user's: its keys are in camel case, and its answer has no envelope. It is the code's
  /// to name, so unless it is at the user's server it gets the body alone, wherever its redirects lead: a request
  /// signed for the user would serve whoever runs it as one of the user's at the bank, and the device data is the
  /// bank's.
  std::string requestTransactionID(const InteractionContext& context) const {
    const Json body = JsonEncoder{}.add("userId", user.userID).add("sessionId", login.internal.sessionID);
    const Endpoint endpoint{HTTPMethod::post, login.internal.loqURL, {"client", "getTransactionId"}};
    const Request request{.endpoint = endpoint, .version = context.version, .user = user, .body = body};
    const bool isUsersServer = isSameOrigin(login.internal.loqURL, user.interactionURL);
    const Json answer =
        Json::parse(asText(isUsersServer ? request.send() : request.perform(Logging::debug, Redirects::anywhere)));
    return JsonDecoder{answer}.required<std::string>("transactionId");
  }
};

}  // namespace

KRLogin KRLogin::importFromJSON(std::string_view source) {
  // The text may be a key document that was scanned by mistake.
  logDebug(Category::login, "Importing QR code from source: {}",
           qrTypeOfJSONPayload(source) == KRQRType::login ? source : kWithheld);
  auto login = parseLogin(source);
  if (!login) {
    logError(Category::login, "QR code is invalid");
    throw KRError{KRError::invalidQR};
  }
  requireValid(*login);
  return std::move(*login);
}

Task<KRTransaction> KRLogin::requestLoginTransaction(KRUser user) const {
  return start(RequestLoginTransactionInteraction{*this, std::move(user)});
}

Task<void> KRLogin::confirm(KRTransaction loginTransaction, KRUser user) const {
  return startPublicTask([login = *this, transaction = std::move(loginTransaction), user = std::move(user)] {
    logDebug(Category::login, "Confirming login transaction");
    requireValid(login);
    requireLogin(transaction);
    runSingle(SignInteraction{{attachPulp(login.internal.pulp, transaction)}, user});
  });
}

Task<void> KRLogin::decline(KRTransaction loginTransaction, KRUser user) const {
  return startPublicTask([login = *this, transaction = std::move(loginTransaction), user = std::move(user)] {
    requireValid(login);
    requireLogin(transaction);
    runSingle(DeclineInteraction{{attachPulp(login.internal.pulp, transaction)}, user});
  });
}

}  // namespace krsdk
