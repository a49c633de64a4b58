#pragma once

#include <krsdk/transaction.h>
#include <krsdk/user.h>

namespace krsdk {

/// Signs the SHA-256 of the transaction's stream with the user's autosign key, whatever the user's own family is.
/// Throws what the stream throws, and `secureEnclaveError` if there is no such key.
Bytes autosignSignature(const KRTransaction& transaction, const KRUser& user);

}  // namespace krsdk
