#pragma once

#include <vector>

#include <krsdk/extended_auth.h>
#include <krsdk/extra_parameters.h>
#include <krsdk/task.h>
#include <krsdk/transaction.h>
#include <krsdk/user.h>

namespace krsdk {

/// Where a transaction stands at its server.
struct KRTransactionStatus {
  /// In the server's own words.
  std::string rawValue;
  std::optional<std::string> declineReason;

  friend bool operator==(const KRTransactionStatus& a, const KRTransactionStatus& b) {
    return a.rawValue == b.rawValue;
  }
};

/// Fetches what waits for a user's answer, and confirms or declines it.
///
///     for (const std::string& id : KRTransactionsManager::getTransactionsList(user).get()) {
///       const KRTransaction transaction = KRTransactionsManager::getTransaction(id, user).get();
///       if (transaction.hasBinaryData()) {
///         KRTransactionsManager::getTransactionBinaryData(transaction, user).get();
///       }
///       if (personAgreesTo(transaction)) {
///         KRTransactionsManager::sign(transaction, user, std::nullopt, std::nullopt).get();
///       }
///     }
///
/// Signing and declining, online or not, fail with `handleInvalid` unless the user's password has been submitted, and
/// with `binaryDataIsRequired` until the transaction's binary data has been fetched. Signing a certificate request
/// without binary data fails with `binaryDataIsUnavaiable`, a document without attributes with
/// `missingTransactionData`.
///
/// A request fails with `KRServerError` if the server refuses, `DecodingError` or `invalidJSON` if its answer is
/// malformed, and `URLError` or `endpointUnavailable` if there is none.
class KRSDK_API KRTransactionsManager {
 public:
  KRTransactionsManager() = delete;

  /// The IDs of the pending transactions.
  static Task<std::vector<std::string>> getTransactionsList(KRUser user);
  static void getTransactionList(KRUser user, TargetQueue targetQueue, Callback<std::vector<std::string>> completion);

  /// A legacy server sends the binary data along; `unableToStoreBinaryData` says that it could not be kept.
  static Task<KRTransaction> getTransaction(std::string transactionID, KRUser user);
  static void getTransaction(std::string transactionID, KRUser user, TargetQueue targetQueue,
                             Callback<KRTransaction> completion);

  /// Brings the binary data to `storedBinaryDataURL()`, unless it is there. It stays until the server has accepted an
  /// answer to the transaction. Fails with `binaryDataIsUnavaiable` if there is none to be had over HTTP, and with
  /// `unableToStoreBinaryData` if it cannot be kept, and with `KRServerError::undefined` whatever the server answers
  /// other than the document: the answer is not read. Two fetches at once, in one process or two, both succeed.
  static Task<KRTransaction> getTransactionBinaryData(KRTransaction transaction, KRUser user);
  static void getTransactionBinaryData(KRTransaction transaction, KRUser user, TargetQueue targetQueue,
                                       Callback<KRTransaction> completion);

  /// Fails with `apiIsNotSupported` below API version 6.
  static Task<KRTransactionStatus> getTransactionStatus(std::string transactionID, KRUser user);

  /// Confirms up to ten transactions at a time, and yields one result for each, in the order in which they finished.
  ///
  /// What fails for one transaction, its confirmation or its request, is that transaction's result, and the others go
  /// on. A cancelled task fails with `CancellationError`, though the server may have accepted some by then. Without a
  /// template, a transaction that has `extendedCheck` fails the task with `extAuthNotFound` before anything is sent.
  /// Legacy servers get neither parameters nor template.
  static Task<std::vector<KRResult>> sign(std::vector<KRTransaction> transactions, KRUser user,
                                          std::optional<ExtraParameters> parameters,
                                          std::optional<KRExtendedAuthTemplate> extendedAuthTemplate);
  static void sign(std::vector<KRTransaction> transactions, KRUser user, std::optional<ExtraParameters> parameters,
                   std::optional<KRExtendedAuthTemplate> extendedAuthTemplate, TargetQueue targetQueue,
                   Callback<std::vector<KRResult>> completion);

  /// The same for one transaction, whose result is the task's.
  static Task<void> sign(KRTransaction transaction, KRUser user, std::optional<ExtraParameters> parameters,
                         std::optional<KRExtendedAuthTemplate> extendedAuthTemplate);
  static void sign(KRTransaction transaction, KRUser user, std::optional<ExtraParameters> parameters,
                   std::optional<KRExtendedAuthTemplate> extendedAuthTemplate, TargetQueue targetQueue,
                   Callback<void> completion);

  /// Runs and reports like `sign`, and never needs a template.
  static Task<std::vector<KRResult>> decline(std::vector<KRTransaction> transactions, KRUser user);
  static void decline(std::vector<KRTransaction> transactions, KRUser user, TargetQueue targetQueue,
                      Callback<std::vector<KRResult>> completion);
  static Task<void> decline(KRTransaction transaction, KRUser user);
  static void decline(KRTransaction transaction, KRUser user, TargetQueue targetQueue, Callback<void> completion);

  /// These send nothing: the person takes the short code to the service.
  static Task<KRConfirmation> signOffline(KRTransaction transaction, KRUser user);
  static void signOffline(KRTransaction transaction, KRUser user, TargetQueue targetQueue,
                          Callback<KRConfirmation> completion);
  static Task<KRDeclination> declineOffline(KRTransaction transaction, KRUser user);
  static void declineOffline(KRTransaction transaction, KRUser user, TargetQueue targetQueue,
                             Callback<KRDeclination> completion);

  /// Reads a QR code or a document in JSON or plain text. Throws `invalidJSON`, whichever it is.
  static KRTransaction importTransaction(std::string_view source);
};

}  // namespace krsdk
