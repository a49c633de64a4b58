#pragma once

#include <krsdk/user.h>

// How the device shows a server that it knows a password or an activation code, without sending it.

namespace krsdk {

/// Milliseconds since 1970 by the SDK's clock.
std::int64_t currentTimestamp();

/// The form in which a timestamp is hashed: big-endian, without leading zero bytes.
Bytes timestampBytes(std::int64_t timestamp);

/// H(secret ‖ salt), by the hash of the user's family. It is what the server keeps, and as good as the secret.
SecretBytes saltedHash(const KRUser& user, const SecretBytes& secret, ByteView salt);

struct TimedProof {
  std::int64_t timestamp;
  /// H(H(secret ‖ salt) ‖ timestamp).
  Bytes value;
};

/// Under the user's credentials salt. Throws `missingRequestedData` if there is none.
TimedProof proveKnowledge(const KRUser& user, const SecretBytes& secret);

}  // namespace krsdk
