#pragma once

#include <krsdk/qr_type.h>
#include <krsdk/task.h>
#include <krsdk/transaction.h>
#include <krsdk/user.h>

namespace krsdk {

/// Another service's request, shown as a QR code, to log a user in.
///
///     const KRLogin login = KRLogin::importFromJSON(qrValue);
///     const KRUser user = userOfSystem(login.systemID);
///     const KRTransaction transaction = login.requestLoginTransaction(user).get();
///     login.confirm(transaction, user).get();
///
/// Every step fails with `loginSessionIsExpired` once the device's clock has reached `expirationTime`. The errors of
/// `KRTransactionsManager` apply too.
struct KRSDK_API KRLogin {
  /// For the host to choose the user by: the SDK does not compare it with the user's.
  std::string systemID;
  /// Seconds since 1970.
  double expirationTime = 0;

  /// The SDK's own. A host neither reads nor changes it.
  struct Internal {
    std::string sessionID;
    KRQRType type = KRQRType::login;
    /// Signed after the transaction's binary data, which proves that the signer saw this code.
    Bytes pulp;
    /// The login server.
    std::string loqURL;

    bool operator==(const Internal&) const = default;
  } internal;

  /// Throws `invalidQR`, also for a login server that is not reached over HTTP.
  static KRLogin importFromJSON(std::string_view source);

  /// Yields the transaction with its binary data fetched. Fails with `apiIsNotSupported` below API version 3.
  Task<KRTransaction> requestLoginTransaction(KRUser user) const;

  /// Both can be repeated after a failure.
  Task<void> confirm(KRTransaction loginTransaction, KRUser user) const;
  Task<void> decline(KRTransaction loginTransaction, KRUser user) const;

  bool operator==(const KRLogin&) const = default;
};

}  // namespace krsdk
