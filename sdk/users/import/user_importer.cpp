#include "sdk/users/import/user_importer.h"

#include "platform/base/random.h"
#include "sdk/logging/log.h"
#include "sdk/models/user_json.h"

namespace krsdk {
namespace {

constexpr double kBasicTimeStep = 180;
constexpr std::int64_t kBasicKeyVersion = 3;

}  // namespace

std::optional<KRUser> JSONUserImporter::importUser(std::string_view source) const {
  logDebug(Category::users, "Importing a user from a JSON");
  try {
    return parseJson<KRUser>(source);
  } catch (const std::exception& error) {
    logError(Category::users, "{}", error.what());
    return std::nullopt;
  }
}

std::unique_ptr<UserImporter> makeUserImporter(ImportSourceType type) {
  if (type == ImportSourceType::json) {
    return std::make_unique<JSONUserImporter>();
  }
  if (type == ImportSourceType::xml) {
    return std::make_unique<XMLUserImporter>();
  }
  return std::make_unique<PlainTextUserImporter>();
}

KRUser BasicUserInfo::asUser() const {
  return {.userID = std::string{userID},
          .systemID = std::string{systemID},
          .options = options,
          .interactionURL = std::string{interactionURL},
          .confirmationCodeTSI = kBasicTimeStep,
          .authorizationCodeTSI = kBasicTimeStep,
          .cryptographyType = KRUser::CryptingType::ecdsa,
          .internal = {.storageID = makeUUID(),
                       .keyVersion = kBasicKeyVersion,
                       .keysContent = keysContent,
                       .expirationTimestamp = expirationTimestamp}};
}

}  // namespace krsdk
