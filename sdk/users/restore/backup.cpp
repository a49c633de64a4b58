#include "sdk/users/restore/backup.h"

#include "platform/base/random.h"
#include "platform/crypto/sha256.h"
#include "sdk/crypto/byte_forms.h"
#include "sdk/crypto/cryptor.h"
#include "sdk/logging/log.h"
#include "sdk/models/small_models.h"
#include "sdk/models/user_json.h"
#include "sdk/users/restore/templates.h"

namespace krsdk {
namespace {

/// One cipher block.
constexpr std::size_t kCodewordSize = 16;

/// What is hashed is the codeword's hexadecimal text, and with SHA-256 in either family.
KRExtendedAuthTemplate templateOf(const SecretBytes& codeword) {
  const SecretBytes digest{platform::sha256(secretHexString(codeword).view())};
  return ExtendedAuthFactor{KRExtendedAuthType::codeword, secretHexString(digest)}.asTemplate();
}

}  // namespace

KRUserBackupData KRUserBackupData::decode(const Json& json) {
  const JsonDecoder backup{json};
  return {.username = backup.required<std::string>("username"),
          .userID = backup.required<std::string>("userID"),
          .systemID = backup.required<std::string>("systemID"),
          .interactionURL = decodeURL(backup["interactionURL"]),
          .encryptedCodeword = backup.required<Bytes>("encryptedCodeword"),
          .cryptingType = backup.optional<KRUser::CryptingType>("cryptingType").value_or(KRUser::CryptingType::ecdsa)};
}

Json KRUserBackupData::encode() const {
  return JsonEncoder{}
      .add("username", username)
      .add("userID", userID)
      .add("systemID", systemID)
      .add("interactionURL", interactionURL)
      .add("encryptedCodeword", encryptedCodeword)
      .add("cryptingType", static_cast<std::int64_t>(cryptingType));
}

KRUserBackupData CreateBackupDataInteraction::perform(const InteractionContext& context) const {
  logDebug(Category::backups, "Creating backup for {}", user.userID);
  if (!user.options.isRemoteUpdateEnabled()) {
    throw KRError{KRError::remoteUpdateIsDisabled};
  }
  if (!user.extAuthMethods.contains(KRExtendedAuthType::codeword)) {
    throw KRError{KRError::extAuthNotFound};
  }
  // Every bit is random, so that a guess at the password cannot be checked against the record alone.
  const SecretBytes codeword = randomSecret(kCodewordSize);
  KRUserBackupData backup{
      .username = user.name.value_or(""),
      .userID = user.userID,
      .systemID = user.systemID,
      .interactionURL = user.interactionURL,
      .encryptedCodeword = cryptorFor(user).encryptWithKEK(codeword, password, asBytes(user.userID)),
      .cryptingType = user.cryptographyType};
  ExAuthTemplateRegistrationInteraction{templateOf(codeword), user}.perform(context);
  return backup;
}

KRExtendedAuthTemplate openBackup(const KRUserBackupData& backup, const SecretBytes& password) {
  const CryptorProtocol& cryptor = cryptorFor(backup.cryptingType);
  return templateOf(cryptor.decryptWithKEK(backup.encryptedCodeword, password, asBytes(backup.userID)));
}

}  // namespace krsdk
