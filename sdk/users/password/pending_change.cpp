#include "sdk/users/password/pending_change.h"

#include <krsdk/error.h>

#include "sdk/crypto/cryptor.h"
#include "sdk/keys/keys_manager.h"
#include "sdk/storage/storage_manager.h"

namespace krsdk {
namespace {

/// The cipher takes whole blocks, and a secret has any length: it is padded with this mark and then zeros.
constexpr std::string_view kEndMark = "\x80";
constexpr std::size_t kBlockSize = 16;

}  // namespace

Bytes makePendingChange(const KRUser& user, const SecretBytes& secret, const SecretBytes& newPassword) {
  SecretBytes padded = secret;
  padded.append(asBytes(kEndMark));
  padded.resize((secret.size() / kBlockSize + 1) * kBlockSize);
  return KeysManager::encryptLocally(cryptorFor(user).encrypt(padded, newPassword, asBytes(user.userID)));
}

std::optional<SecretBytes> openPendingChange(const KRUser& user, const SecretBytes& password) {
  const auto entity = StorageManager::fetchEntity(user);
  if (!entity || !entity->pendingChange) {
    return std::nullopt;
  }
  const SecretBytes encrypted = KeysManager::decryptLocally(*entity->pendingChange);
  try {
    const SecretBytes padded = cryptorFor(user).decrypt(encrypted.view(), password, asBytes(user.userID));
    return SecretBytes{padded.text().substr(0, padded.text().rfind(kEndMark))};
  } catch (const KRError&) {
    return std::nullopt;
  }
}

}  // namespace krsdk
