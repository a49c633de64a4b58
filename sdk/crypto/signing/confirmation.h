#pragma once

#include <krsdk/transaction.h>

#include "sdk/crypto/cryptor.h"

namespace krsdk {

/// Proves that the user confirms the transaction now. The codes always cover the transaction's stream; what the
/// signature covers depends on its type.
///
/// Throws what the stream, the cryptor and the signer throw, `binaryDataIsUnavaiable` for a certificate request without
/// a file, and `missingTransactionData` for a document without signed attributes.
KRConfirmation makeConfirmation(const KRTransaction& transaction, const KRUser& user, const SecretBytes& hmacKey,
                                const SignFunction& signer);

}  // namespace krsdk
