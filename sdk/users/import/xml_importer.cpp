#include "platform/json_coding.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "platform/url.h"
#include "sdk/logging/log.h"
#include "sdk/users/import/expiry_date.h"
#include "sdk/users/import/user_importer.h"

namespace krsdk {
namespace {

/// Each is set by the value "true", and by no other.
constexpr RawValue<KRUserOption> kOptionElements[] = {
    {KRUserOption::withFingerprint, "withFingerPrint"},
    {KRUserOption::denyRenewPubKey, "denyRenewPublicKey"},
    {KRUserOption::denyStoreWithOSProtection, "denyStoreWithOSProtection"},
    {KRUserOption::collectEvents, "collectEvent"},
    {KRUserOption::collectDeviceInfo, "collectDeviceInfo"},
    {KRUserOption::collectSimInfo, "collectDeviceSIMInfo"},
    {KRUserOption::collectLocation, "collectDeviceLocation"},
};

/// By the number in "passPolicy".
constexpr Flags<KRUserOption> kPasswordPolicies[] = {
    {},
    KRUserOption::passwordPolicyLow,
    KRUserOption::passwordPolicyHigh,
    {KRUserOption::passwordPolicyLow, KRUserOption::passwordPolicyHigh},
};

/// The trimmed content of the first element of that name.
std::optional<std::string_view> element(std::string_view xml, std::string_view name) {
  const std::string startTag = fmt::format("<{}>", name);
  const std::size_t start = xml.find(startTag);
  if (start == xml.npos) {
    return std::nullopt;
  }
  xml.remove_prefix(start + startTag.size());
  const std::size_t end = xml.find(fmt::format("</{}>", name));
  return end == xml.npos ? std::nullopt : std::optional{trimmed(xml.substr(0, end))};
}

KRUserOptions options(std::string_view xml) {
  KRUserOptions found;
  for (const auto& [option, name] : kOptionElements) {
    found.set(option, element(xml, name) == "true");
  }
  const auto policy = parseInteger(element(xml, "passPolicy").value_or(""));
  if (policy && *policy >= 0 && *policy < std::ssize(kPasswordPolicies)) {
    found.set(kPasswordPolicies[*policy]);
  }
  return found;
}

}  // namespace

std::optional<KRUser> XMLUserImporter::importUser(std::string_view source) const {
  logDebug(Category::users, "Importing a user from an XML");
  const auto systemID = element(source, "systemId");
  const auto userID = element(source, "userId");
  const auto dateText = element(source, "expDate");
  const auto keyText = element(source, "encryptedKey");
  const auto url = element(source, "interactionExternalURL");
  if (!systemID || !userID || !dateText || !keyText || !url) {
    logError(Category::users, "Could not extract required values because of data is missing");
    return std::nullopt;
  }

  const auto expiry = parseDate(*dateText);
  auto key = decodeBase64(*keyText);
  if (!expiry || !key || !parseURL(*url)) {
    logError(Category::users, "Wrong XML data");
    return std::nullopt;
  }
  const BasicUserInfo info{.systemID = *systemID,
                           .userID = *userID,
                           .interactionURL = *url,
                           .options = options(source),
                           .keysContent = keys_content::ImportedEncryptedECB{std::move(*key)},
                           .expirationTimestamp = *expiry};
  KRUser user = info.asUser();
  user.internal.hardwareEncrypted = true;
  return user;
}

}  // namespace krsdk
