#include "sdk/users/timed_proof.h"

#include <krsdk/error.h>

#include "platform/base/byte_order.h"
#include "sdk/crypto/byte_forms.h"
#include "sdk/crypto/cryptor.h"
#include "sdk/time/time_manager.h"

namespace krsdk {

std::int64_t currentTimestamp() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TimeManager::now().time_since_epoch()).count();
}

Bytes timestampBytes(std::int64_t timestamp) {
  return droppingLeadingZeroBytes(bigEndianBytes(static_cast<std::uint64_t>(timestamp)));
}

SecretBytes saltedHash(const KRUser& user, const SecretBytes& secret, ByteView salt) {
  SecretBytes salted = secret;
  salted.append(salt);
  return SecretBytes{cryptorFor(user).hash(salted.view())};
}

TimedProof proveKnowledge(const KRUser& user, const SecretBytes& secret) {
  if (!user.internal.credentialsSalt) {
    throw KRError{KRError::missingRequestedData};
  }
  SecretBytes message = saltedHash(user, secret, *user.internal.credentialsSalt);
  const std::int64_t timestamp = currentTimestamp();
  message.append(timestampBytes(timestamp));
  return {timestamp, cryptorFor(user).hash(message.view())};
}

}  // namespace krsdk
