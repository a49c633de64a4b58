#include "sdk/crypto/signing/autosign_signature.h"

#include "platform/crypto/sha256.h"
#include "sdk/common/settings.h"
#include "sdk/crypto/signing/transaction_stream.h"
#include "sdk/keys/keys_manager.h"
#include "sdk/time/time_manager.h"

namespace krsdk {

Bytes autosignSignature(const KRTransaction& transaction, const KRUser& user) {
  const double time = TimeManager::discreteTimeInterval(user.confirmationCodeTSI);
  platform::Sha256 hash;
  TLVEncoder::transactionStream(transaction, std::nullopt, user, time, [&](ByteView chunk) { hash.update(chunk); });
  const KeyPair pair = KeysManager::autosign.retrieveKeyPair(user.uniqueID(), settings().accessGroup.load());
  return sign(pair.privateKey, hash.finalize(), SignatureAlgorithm::DigestX962SHA256);
}

}  // namespace krsdk
