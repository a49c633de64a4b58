#include "sdk/users/migration.h"

#include <krsdk/users_manager.h>

#include "platform/crypto/p256.h"
#include "platform/unicode.h"
#include "sdk/crypto/byte_forms.h"
#include "sdk/device/fingerprint.h"
#include "sdk/errors/text_form.h"
#include "sdk/keys/keys_manager.h"
#include "sdk/logging/log.h"
#include "sdk/storage/storage_manager.h"
#include "sdk/users/password/password_storing.h"

namespace krsdk {
namespace {

/// They follow the lines of a plain-text key document. Counted from zero.
constexpr std::size_t kFingerprintLine = 9;
constexpr std::size_t kPrivateKeyLine = 10;

/// Read before anything is stored, so that a record with a damaged key leaves neither a user nor a password behind.
SecretBytes parsePrivateKey(std::string_view line) {
  auto bytes = dataFromHexString(line);
  if (!bytes) {
    throw KRError{KRError::missingRequestedData};
  }
  SecretBytes key{std::move(*bytes)};
  try {
    [[maybe_unused]] const platform::PrivateKey parsed{key.view()};
  } catch (const std::runtime_error&) {
    throw KRError{KRError::unsupportedKeyVersion};
  }
  return key;
}

/// Imported before the user is stored: storing is the last step, so that a user who is listed is whole.
void adoptPrivateKey(const KRUser& user, const SecretBytes& key) {
  try {
    KeysManager::users.importPrivateKey(key, user.uniqueID());
  } catch (const std::exception& error) {
    logError(Category::keychain, "Couldn't import private key for user {}: {}", user.uniqueID(), textForm(error));
    throw;
  }
}

}  // namespace

KRUser migrateUser(const SecretBytes& record, const std::string& name, const SecretBytes& password) {
  const std::vector<std::string_view> lines = splitLines(record.text());
  if (lines.size() <= kPrivateKeyLine) {
    throw KRError{KRError::unsupportedKeyVersion};
  }
  const KRUser user = KRUsersManager::importUser(record.text());
  const SecretBytes privateKey = parsePrivateKey(lines[kPrivateKeyLine]);

  // The server knows the user by the fingerprint of the earlier installation, which the storing already sends. Should
  // the migration fail, the device's own comes back; should it be killed, it can be repeated.
  const std::string earlierFingerprint = deviceFingerprint();
  storeDeviceFingerprint(std::string{lines[kFingerprintLine]});
  try {
    adoptPrivateKey(user, privateKey);
    run(StoringInteractor{user, name, password}, user);
  } catch (...) {
    KeysManager::users.removeKeyPair(user.uniqueID());
    if (!earlierFingerprint.empty()) {
      storeDeviceFingerprint(earlierFingerprint);
    }
    throw;
  }
  return StorageManager::fetchUser(user);
}

}  // namespace krsdk
