#include "sdk/transactions/transaction_importer.h"

#include "platform/text.h"
#include "platform/unicode.h"
#include "sdk/logging/log.h"
#include "sdk/models/transaction_data.h"
#include "sdk/users/qr/qr_payload.h"

namespace krsdk {
namespace {

constexpr std::int64_t kOfflineConfirmation = 1;

/// The line is read as a number, so "0203" will do.
bool isTransactionCodeType(std::string_view line) {
  const auto number = parseInteger(line);
  const std::string codeType = number ? std::to_string(*number) : "";
  if (codeType == kPlainUserCodeType || codeType == kEncryptedUserCodeType) {
    logError(Category::operations, "The QR code's type does not match the transaction's code type: {}", codeType);
  } else if (codeType != kTransactionCodeType) {
    logError(Category::operations, "This QR doesn not match the SDK's QR codes pattern");
  }
  return codeType == kTransactionCodeType;
}

/// `lines` is what follows the code type. A line that is missing reads as an empty one.
std::optional<KRTransaction> parseFields(std::string_view lines) {
  const auto next = [&lines] { return trimmed(takeLine(lines)); };
  const std::string_view systemID = next();
  const std::string_view userID = next();
  const std::string_view transactionID = next();
  const auto confirmation = parseInteger(next());
  const auto codeLength = parseInteger(next());
  const std::string_view text = lines;

  if (systemID.empty() || userID.empty() || transactionID.empty() || !confirmation || !codeLength ||
      takeLine(lines).empty()) {
    logError(Category::operations, "Required values are missing or incorect");
    return std::nullopt;
  }
  return KRTransaction{
      .transactionID = std::string{transactionID},
      .userID = std::string{userID},
      .systemID = std::string{systemID},
      .confirmationCodeLength = codeLengthOrDefault(codeLength),
      .confirmationType =
          confirmation == kOfflineConfirmation ? KRConfirmationType::offline : KRConfirmationType::online,
      .text = std::string{text},
      .internal = {.isAutosignEnabled = false},
  };
}

}  // namespace

std::optional<KRTransaction> JSONTransactionImporter::importTransaction(std::string_view source) const {
  logDebug(Category::operations, "Importing a transaction from a JSON string");
  try {
    return parseJson<KRTransaction>(source);
  } catch (const DecodingError& error) {
    logError(Category::operations, "{}", error.what());
    return std::nullopt;
  }
}

std::optional<KRTransaction> PlainTextTransactionImporter::importTransaction(std::string_view source) const {
  logDebug(Category::operations, "Importing a transaction from a plain text");
  return isTransactionCodeType(takeLine(source)) ? parseFields(source) : std::nullopt;
}

std::unique_ptr<TransactionImporter> makeTransactionImporter(ImportSourceType type) {
  if (type == ImportSourceType::json) {
    return std::make_unique<JSONTransactionImporter>();
  }
  return std::make_unique<PlainTextTransactionImporter>();
}

}  // namespace krsdk
