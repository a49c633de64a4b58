#include "sdk/crypto/signing/declination.h"

#include "sdk/crypto/cryptor.h"
#include "sdk/crypto/signing/confirmation_code.h"
#include "sdk/crypto/signing/transaction_stream.h"
#include "sdk/logging/log.h"
#include "sdk/time/time_manager.h"

namespace krsdk {

KRDeclination makeDeclination(const KRTransaction& transaction, const KRUser& user, const SecretBytes& hmacKey) {
  constexpr std::string_view kDeclineReason = "not authorized";
  requireBinaryData(transaction);
  const double timestamp = timeIntervalSince1970(TimeManager::now());
  const double time = TimeManager::discreteTimeInterval(user.confirmationCodeTSI);

  const auto hash = cryptorFor(user).hashFunction();
  const auto hmac = cryptorFor(user).hmacFunction(hmacKey);
  TLVEncoder::transactionStream(transaction, kDeclineReason, user, time, *hash, *hmac);
  const Bytes digest = hash->finalize();
  ConfirmationCode codes = makeConfirmationCode(hmac->finalize(), transaction.confirmationCodeLength);
  logDebug(Category::security, "Calculated digest: {}", hexString(digest));
  logDebug(Category::security, "Calculated hmac: {}", kWithheld);

  return {.declineCode = std::move(codes.hmacHex),
          .shortDeclineCode = std::move(codes.code),
          .declineReason = std::string{kDeclineReason},
          .timestamp = timestamp,
          .transaction = transaction};
}

}  // namespace krsdk
