#include "sdk/users/renewal/renew_request.h"

#include <system_error>

#include <krsdk/error.h>

#include "platform/base/byte_order.h"
#include "platform/base/random.h"
#include "sdk/crypto/byte_forms.h"
#include "sdk/crypto/signing/tlv_encoder.h"
#include "sdk/logging/log.h"
#include "sdk/time/time_manager.h"

namespace krsdk {
namespace {

constexpr std::size_t kSaltSize = 32;

Bytes renewalTLV(const KRUser& user, const RenewKeyChallenge& challenge, ByteView salt) {
  const Bytes challengeBytes = dataFromHexString(challenge.challenge).value_or(Bytes{});
  const Bytes payload = TLVEncoder::encode(TLVTag::payload, concat(challengeBytes, salt));
  return concat(payload, TLVEncoder::signerItems(user, TimeManager::discreteTimeInterval(user.confirmationCodeTSI)));
}

Bytes freshSalt() {
  try {
    return randomBytes(kSaltSize);
  } catch (const std::system_error&) {
    throw KRError{KRError::internalError};
  }
}

}  // namespace

RenewKeyChallenge fromJson(const JsonDecoder& json, As<RenewKeyChallenge>) {
  return {.userId = json.required<std::string>("user_id"),
          .systemId = json.required<std::string>("system_id"),
          .expirationTimestamp = json.required<double>("expiration_timestamp"),
          .keyFlags = json.required<std::int64_t>("key_flags"),
          .challenge = json.required<std::string>("challenge"),
          .expirationDate = json.required<std::string>("expiration_date")};
}

RenewRequest::RenewRequest(const KRUser& user, const RenewKeyChallenge& challenge, const SecretBytes& password,
                           std::string newPublicKey, const SignFunction& signer)
    : publicKey{std::move(newPublicKey)}, password{password} {
  logDebug(Category::renewing, "Creating renew request");
  const CryptorProtocol& cryptor = cryptorFor(user);
  const SecretBytes hmacKey = cryptor.hmacKey(user, password);
  const Bytes saltBytes = freshSalt();
  const Bytes items = renewalTLV(user, challenge, saltBytes);

  salt = hexString(saltBytes);
  confirmationCode = hexString(cryptor.hmac(items, hmacKey));
  signature = hexString(signer.sign(cryptor.hash(items)));
  publicKeySignature = hexString(signer.sign(cryptor.hash(dataFromHexString(publicKey).value_or(Bytes{}))));
}

RenewUpdatedKey fromJson(const JsonDecoder& json, As<RenewUpdatedKey>) {
  return {SecretBytes{json.required<std::string>("key_json")}};
}

}  // namespace krsdk
