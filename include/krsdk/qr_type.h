#pragma once

namespace krsdk {

/// What a scanned QR code holds; see `KRSDK::analyze`.
enum class KRQRType {
  user,               ///< A key document to import.
  transaction,        ///< A transaction to confirm offline.
  restoreRequisites,  ///< What is needed to restore a user from a backup.
  login,              ///< A request to log in to another service.
  kyc,                ///< An invitation to an identity-verification session.
  none,               ///< Nothing that the SDK knows.
};

}  // namespace krsdk
