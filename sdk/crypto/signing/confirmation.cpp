#include "sdk/crypto/signing/confirmation.h"

#include <krsdk/error.h>

#include "platform/base/background.h"
#include "sdk/crypto/signing/confirmation_code.h"
#include "sdk/crypto/signing/transaction_stream.h"
#include "sdk/logging/log.h"
#include "sdk/time/time_manager.h"

namespace krsdk {
namespace {

/// What a signature covers.
enum class SignedContent { Stream, BinaryData, Attributes };

SignedContent signedContentOf(TransactionType type) {
  switch (type) {
    case TransactionType::csr:
      return SignedContent::BinaryData;
    case TransactionType::cms:
    case TransactionType::pdf:
      return SignedContent::Attributes;
    default:
      return SignedContent::Stream;
  }
}

void hashBinaryData(std::optional<BinaryDataFile>& file, HashFunction& hash) {
  if (!file) {
    throw KRError{KRError::binaryDataIsUnavaiable};
  }
  file->readFileInChunks([&](ByteView chunk) { hash.update(chunk); });
}

/// They arrive under the implicit tag that they have in a SignerInfo, but are signed as a SET OF (RFC 5652, 5.4).
void hashAttributes(const KRTransaction& transaction, HashFunction& hash) {
  constexpr std::uint8_t kSetOfTag = 0x31;
  Bytes attributes = transaction.cmsAuthenticatedAttributes.value_or(Bytes{});
  if (attributes.empty()) {
    throw KRError{KRError::missingTransactionData};
  }
  attributes.front() = kSetOfTag;
  hash.update(attributes);
}

}  // namespace

KRConfirmation makeConfirmation(const KRTransaction& transaction, const KRUser& user, const SecretBytes& hmacKey,
                                const SignFunction& signer) {
  requireBinaryData(transaction);
  const double timestamp = timeIntervalSince1970(TimeManager::now());
  const double time = TimeManager::discreteTimeInterval(user.confirmationCodeTSI);

  const auto hash = cryptorFor(user).hashFunction();
  const auto hmac = cryptorFor(user).hmacFunction(hmacKey);
  const SignedContent content = signedContentOf(transaction.type);
  auto file = content == SignedContent::Stream
                  ? TLVEncoder::transactionStream(transaction, std::nullopt, user, time, *hash, *hmac)
                  : TLVEncoder::transactionStream(transaction, std::nullopt, user, time,
                                                  [&](ByteView chunk) { hmac->update(chunk); });
  if (content == SignedContent::BinaryData) {
    hashBinaryData(file, *hash);
  } else if (content == SignedContent::Attributes) {
    hashAttributes(transaction, *hash);
  }

  const Bytes digest = hash->finalize();
  ConfirmationCode codes = makeConfirmationCode(hmac->finalize(), transaction.confirmationCodeLength);
  logDebug(Category::security, "Calculated digest: {}", hexString(digest));
  logDebug(Category::security, "Calculated hmac: {}", kWithheld);

  checkCancellation();
  return {.confirmationCode = std::move(codes.hmacHex),
          .shortConfirmationCode = std::move(codes.code),
          .signature = hexString(signer.sign(digest)),
          .timestamp = timestamp,
          .transaction = transaction};
}

}  // namespace krsdk
