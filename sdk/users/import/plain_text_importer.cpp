#include "platform/text.h"
#include "platform/unicode.h"
#include "platform/url.h"
#include "sdk/crypto/byte_forms.h"
#include "sdk/crypto/cryptor.h"
#include "sdk/logging/log.h"
#include "sdk/users/import/expiry_date.h"
#include "sdk/users/import/user_importer.h"
#include "sdk/users/qr/qr_payload.h"

namespace krsdk {
namespace {

KeysContent keysContent(std::string_view codeType, Bytes key) {
  if (codeType == kEncryptedUserCodeType) {
    return keys_content::ImportedEncryptedECB{std::move(key)};
  }
  UserKeys keys = UserKeys::split(SecretBytes{std::move(key)});
  return keys_content::ImportedDecrypted{.kHMAC = std::move(keys.kHMAC), .kAuth = std::move(keys.kAuth)};
}

/// `lines` is what follows the code type. A line that is missing reads as an empty one.
std::optional<BasicUserInfo> parseFields(std::string_view codeType, std::string_view lines) {
  const auto next = [&lines] { return trimmed(takeLine(lines)); };
  const std::string_view systemID = next();
  const std::string_view userID = next();
  next();  // Not used.
  auto key = dataFromHexString(next());
  const auto expiry = parseDate(next());
  const auto options = parseInteger(next());
  next();  // Not used.
  const std::string_view url = next();

  if (systemID.empty() || userID.empty() || !key || !expiry || !options || !parseURL(url)) {
    return std::nullopt;
  }
  return BasicUserInfo{.systemID = systemID,
                       .userID = userID,
                       .interactionURL = url,
                       .options = KRUserOptions{*options},
                       .keysContent = keysContent(codeType, std::move(*key)),
                       .expirationTimestamp = *expiry};
}

}  // namespace

std::optional<KRUser> PlainTextUserImporter::importUser(std::string_view source) const {
  logDebug(Category::users, "Importing a user from a plain text");
  const std::string_view codeType = takeLine(source);
  if (codeType != kPlainUserCodeType && codeType != kEncryptedUserCodeType) {
    logError(Category::users, "This QR doesn not match the SDK's QR codes pattern");
    return std::nullopt;
  }
  const auto info = parseFields(codeType, source);
  if (!info) {
    logError(Category::users, "Required values are missing");
    return std::nullopt;
  }
  return info->asUser();
}

}  // namespace krsdk
