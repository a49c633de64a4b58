#include "tests/support/server/key_documents.h"

#include "tests/support/server/envelope.h"

namespace krsdk::test::server {
namespace {

constexpr std::int64_t kExpirationTimestamp = 4'102'444'800;
constexpr std::string_view kExpirationDate = "2100-01-01T00:00:00Z";
constexpr int kKeyVersion = 3;
constexpr std::size_t kGostFieldSize = 32;
constexpr std::size_t kGostBlockSize = 8;
constexpr std::size_t kAesBlockSize = 16;

std::string keyEncryptionKey(const UserRecord& user, std::string secret) {
  std::string salt = user.userID;
  if (user.family == Family::Gost) {
    secret.resize(std::min(secret.size(), kGostFieldSize));
    salt.erase(0, salt.size() - std::min(salt.size(), kGostFieldSize));
    salt.resize(kGostFieldSize);
  }
  return deriveKey(user.family, secret, salt);
}

std::string ecbContent(const UserRecord& user, const std::string& keys, const std::string& secret) {
  const std::string kek = keyEncryptionKey(user, secret);
  return encrypt(user.family, kek, "", keys) + hmac(user.family, kek, keys);
}

Json cbcContent(const UserRecord& user, const std::string& keys, const std::string& secret) {
  const std::string kek = keyEncryptionKey(user, secret);
  const std::string iv = randomBytes(user.family == Family::Gost ? kGostBlockSize : kAesBlockSize);
  return {{"data", toBase64(encrypt(user.family, kek, iv, keys))},
          {"iv", toBase64(iv)},
          {"hmac", toBase64(hmac(user.family, kek, keys))}};
}

std::string xmlDocument(const Issuer& issuer, const UserRecord& user, const std::string& content) {
  const auto element = [](const std::string& name, std::string_view value) {
    return "  <" + name + ">" + std::string{value} + "</" + name + ">\n";
  };
  const auto option = [&](std::int64_t flag) { return (user.keyFlags & flag) != 0 ? "true" : "false"; };
  return "<keyData>\n" + element("systemId", issuer.systemID) + element("userId", user.userID) +
         element("expDate", kExpirationDate) + element("encryptedKey", toBase64(content)) +
         element("interactionExternalURL", issuer.url) + element("withFingerPrint", option(kWithFingerprint)) +
         element("collectEvent", option(kCollectEvents)) + "</keyData>";
}

std::string plainTextDocument(const Issuer& issuer, const UserRecord& user, const std::string& content) {
  return (user.keyForm == KeyForm::Plain ? "201\n" : "202\n") + issuer.systemID + "\n" + user.userID + "\n\n" +
         toHex(content) + "\n" + std::string{kExpirationDate} + "\n" + std::to_string(user.keyFlags) + "\n\n" +
         issuer.url;
}

}  // namespace

std::string issueKeyDocument(const Issuer& issuer, UserRecord& user, const std::string& keys, const std::string& code,
                             bool online, std::optional<std::int64_t> keyIndex) {
  Json document{{"user_id", user.userID},
                {"system_id", issuer.systemID},
                {"kr_external_url", issuer.url},
                {"kr_api_version", issuer.version},
                {"kr_key_version", kKeyVersion},
                {"key_flags", user.keyFlags},
                {"type", user.family == Family::Gost ? 1 : 0},
                {"expiration_timestamp", kExpirationTimestamp},
                {"ext_auth_available_methods", {"codeword", "oz_biometry"}},
                {"system_settings",
                 {{"confirm_code_time_sampling_interval", user.confirmCodeTimeStep},
                  {"auth_code_time_sampling_interval", user.authCodeTimeStep}}}};
  if (keyIndex) {
    document["key_index"] = *keyIndex;
  }
  std::string secret = code;
  if (online) {
    const std::string salt = randomBytes(kAesBlockSize);
    user.activation = {.salt = salt, .checkValue = hash(user.family, code + salt)};
    secret = user.activation->value;
    document["credentials_salt"] = toBase64(salt);
  }
  if (user.keyForm == KeyForm::Plain) {
    document["key_content"] = toBase64(keys);
  } else if (user.keyForm == KeyForm::Ecb) {
    document["encrypted_key_content"] = toBase64(ecbContent(user, keys, secret));
  } else {
    document["encrypted_key"] = cbcContent(user, keys, secret);
  }
  return document.dump();
}

std::string enrol(StandInServer& server, UserRecord user, DocumentFormat format) {
  const Issuer issuer{server.url(), server.systemID(), server.version()};
  const std::string keys = user.kHMAC + user.kAuth;
  const std::string code{kActivationCode};
  std::string document;
  if (format == DocumentFormat::Json) {
    document = issueKeyDocument(issuer, user, keys, code, (user.keyFlags & kOnlineCredentials) != 0, user.keyIndex);
  } else {
    const std::string content = user.keyForm == KeyForm::Plain ? keys : ecbContent(user, keys, code);
    document = (format == DocumentFormat::Xml ? xmlDocument : plainTextDocument)(issuer, user, content);
  }
  server.addUser(user);
  return document;
}

}  // namespace krsdk::test::server
