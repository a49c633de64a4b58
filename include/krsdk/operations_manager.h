#pragma once

#include <vector>

#include <krsdk/extended_auth.h>
#include <krsdk/task.h>
#include <krsdk/transaction.h>
#include <krsdk/user.h>

namespace krsdk {

/// Transactions that a server issues together, and that the user answers in one request.
struct KRSDK_API KROperation {
  /// A text about the whole. It is not signed.
  struct Description {
    std::string text;
    TextRenderType textRenderType = TextRenderType::raw;

    bool operator==(const Description&) const = default;
  };

  std::string operationID;
  std::optional<Description> description;
  std::string systemID;
  std::string userID;
  /// Free-form data from the server for the app.
  std::optional<Json::Object> appExtra;
  std::vector<KRTransaction> transactions;

  /// Throws `DecodingError`.
  static KROperation decode(const Json& json);

  friend bool operator==(const KROperation& a, const KROperation& b) { return a.operationID == b.operationID; }
};

/// Fetches and answers operations. The binary data of their transactions comes through `KRTransactionsManager`, whose
/// errors apply here too.
class KRSDK_API KROperationsManager {
 public:
  KROperationsManager() = delete;

  /// The IDs of the pending operations. Fails with `apiIsNotSupported` below API version 4.
  static Task<std::vector<std::string>> getOperationsList(KRUser user);
  static void getOperationsList(KRUser user, TargetQueue targetQueue, Callback<std::vector<std::string>> completion);

  /// Its transactions have the type `undefined` and no file name, whatever the server says.
  static Task<KROperation> getOperation(std::string operationID, KRUser user);
  static void getOperation(std::string operationID, KRUser user, TargetQueue targetQueue,
                           Callback<KROperation> completion);

  /// Sends all answers at once, or none if one of them cannot be computed. `extAuth` goes with each confirmation.
  ///
  /// If the server refuses some, the task fails with `processingError`, which names them; the others stand.
  static Task<void> process(KROperation operation, std::vector<KRTransaction> toConfirm,
                            std::vector<KRTransaction> toDecline, KRUser user,
                            std::optional<KRExtendedAuthTemplate> extAuth);
  static void process(KROperation operation, std::vector<KRTransaction> toConfirm, std::vector<KRTransaction> toDecline,
                      KRUser user, std::optional<KRExtendedAuthTemplate> extAuth, TargetQueue targetQueue,
                      Callback<void> completion);

  /// `process` with every transaction on one side.
  static Task<void> confirmEntireOperation(const KROperation& operation, KRUser user,
                                           std::optional<KRExtendedAuthTemplate> extAuth);
  static void confirmEntireOperation(const KROperation& operation, KRUser user,
                                     std::optional<KRExtendedAuthTemplate> extAuth, TargetQueue targetQueue,
                                     Callback<void> completion);
  static Task<void> declineEntireOperation(const KROperation& operation, KRUser user,
                                           std::optional<KRExtendedAuthTemplate> extAuth);
  static void declineEntireOperation(const KROperation& operation, KRUser user,
                                     std::optional<KRExtendedAuthTemplate> extAuth, TargetQueue targetQueue,
                                     Callback<void> completion);

  /// Reads an operation in JSON. Throws `invalidJSON`.
  static KROperation importOperation(std::string_view source);
};

}  // namespace krsdk
