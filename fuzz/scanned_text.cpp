#include <krsdk/krsdk.h>

#include "fuzz/harness.h"
#include "fuzz/typed_errors.h"
#include "tests/support/stored_user.h"

namespace krsdk::test {

// Whatever a QR code or a key document may hold, given to everything that reads one.
void fuzzOne(ByteView input) {
  [[maybe_unused]] static const bool started = (startSDK(), true);
  const std::string_view text = asText(input);

  KRSDK::analyze(text);
  expectTypedErrors([&] {
    const KRUser user = KRUsersManager::importUser(text);
    user.isExpired();
    user.reset();
    cryptorFor(user).importKeys(user.internal.keysContent, asBytes(user.userID), SecretBytes{"123456"});
  });
  expectTypedErrors([&] { KRTransactionsManager::importTransaction(text).storedBinaryDataURL(); });
  expectTypedErrors([&] { KROperationsManager::importOperation(text); });
  expectTypedErrors([&] { KRLogin::importFromJSON(text); });
  expectTypedErrors([&] { KRQRRestorationRequisites::decode(Json::parse(text)).encode().dump(); });
  expectTypedErrors([&] { KRUserBackupData::decode(Json::parse(text)).encode().dump(); });
}

}  // namespace krsdk::test
