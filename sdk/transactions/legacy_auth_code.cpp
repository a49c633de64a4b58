#include "sdk/transactions/legacy_auth_code.h"

#include "platform/base/byte_order.h"
#include "sdk/crypto/signing/tlv_encoder.h"

namespace krsdk {
namespace {

Bytes transactionAuthCodeData(std::string_view transactionID, double timeInterval) {
  const Bytes idItem = TLVEncoder::transactionID(transactionID);
  return concat(idItem, TLVEncoder::timeInterval(timeInterval));
}

}  // namespace

std::string legacyAuthCode(const KRUser& user, const TLVBuilder& build) {
  const CryptorProtocol& cryptor = cryptorFor(user);
  return hexString(cryptor.authenticationCode(user, cryptor.authKey(user), build));
}

std::string transactionAuthCode(const KRUser& user, std::string_view transactionID) {
  return legacyAuthCode(user, [&](double time) { return transactionAuthCodeData(transactionID, time); });
}

}  // namespace krsdk
