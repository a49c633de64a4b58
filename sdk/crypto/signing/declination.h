#pragma once

#include <krsdk/transaction.h>
#include <krsdk/user.h>

namespace krsdk {

/// Proves that the user declines the transaction now. Throws what the transaction's stream and the cryptor throw.
KRDeclination makeDeclination(const KRTransaction& transaction, const KRUser& user, const SecretBytes& hmacKey);

}  // namespace krsdk
