#include <krsdk/user_restore.h>

#include "platform/base/background.h"
#include "sdk/common/public_call.h"
#include "sdk/models/small_models.h"
#include "sdk/models/user_json.h"
#include "sdk/network/server_version.h"
#include "sdk/users/restore/backup.h"
#include "sdk/users/restore/restoration.h"
#include "sdk/users/restore/templates.h"

namespace krsdk {
namespace {

KRUser restoreAt(const std::string& interactionURL, const RestoreInteraction& restoration) {
  return execute(restoration, getServerVersion(restoration.systemID, interactionURL));
}

KRQRRestorationRequisites readRequisites(std::string_view qrValue) {
  try {
    return KRQRRestorationRequisites::decode(Json::parse(qrValue));
  } catch (const DecodingError&) {
    throw KRError{KRError::invalidJSON};
  }
}

}  // namespace

KRQRRestorationRequisites KRQRRestorationRequisites::decode(const Json& json) {
  const JsonDecoder requisites{json};
  return {.userID = requisites.required<std::string>("user_id"),
          .systemID = requisites.required<std::string>("system_id"),
          .interactionURL = decodeURL(requisites["kr_external_url"]),
          .authenticationType = requisites.required<KRExtendedAuthType>("auth_template")};
}

Json KRQRRestorationRequisites::encode() const {
  return JsonEncoder{}
      .add("user_id", userID)
      .add("system_id", systemID)
      .add("kr_external_url", interactionURL)
      .add("auth_template", authenticationType);
}

Task<KRExtendedAuthType> KRUserRestore::getRegisteredExtAuthType(KRUser user) {
  return start(GetRegisteredExtAuthTypeInteraction{std::move(user)});
}

Task<KRUserBackupData> KRUserRestore::createBackupData(KRUser user, std::string_view backupPassword) {
  return start(CreateBackupDataInteraction{std::move(user), SecretBytes{backupPassword}});
}

Task<KRUser> KRUserRestore::restore(KRUserBackupData backupData, std::string_view backupPassword) {
  return startPublicTask([backup = std::move(backupData), password = SecretBytes{backupPassword}] {
    return restoreAt(backup.interactionURL, {backup.systemID, backup.userID, openBackup(backup, password)});
  });
}

Task<KRUser> KRUserRestore::restore(std::string qrValue, KRExtendedAuthTemplate extAuthTemplate) {
  return startPublicTask([=] {
    const KRQRRestorationRequisites requisites = readRequisites(qrValue);
    if (requisites.authenticationType != ExtendedAuthFactor::of(extAuthTemplate).type) {
      throw KRError{KRError::extAuthNotFound};
    }
    return restoreAt(requisites.interactionURL, {requisites.systemID, requisites.userID, extAuthTemplate});
  });
}

Task<KRUser> KRUserRestore::restore(std::string userID, std::string systemID, std::string interactionURL,
                                    KRExtendedAuthTemplate extAuthTemplate) {
  return startPublicTask([=] { return restoreAt(interactionURL, {systemID, userID, extAuthTemplate}); });
}

}  // namespace krsdk
