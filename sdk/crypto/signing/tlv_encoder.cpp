#include "sdk/crypto/signing/tlv_encoder.h"

#include <utility>

#include <krsdk/error.h>

#include "platform/base/byte_order.h"
#include "platform/unicode.h"
#include "sdk/crypto/byte_forms.h"
#include "sdk/device/fingerprint.h"
#include "sdk/logging/log.h"

namespace krsdk::TLVEncoder {
namespace {

/// What servers expect, whatever the device is.
constexpr std::string_view kDeviceType = "iOS";

void appendText(Bytes& items, std::string_view label, TLVTag tag, std::string_view text) {
  logDebug(Category::data, "{}", label);
  append(items, encode(tag, asBytes(text)));
}

void appendUserID(Bytes& items, const KRUser& user) { appendText(items, "TLV UserID", TLVTag::userID, user.userID); }

Bytes systemAndUser(const KRUser& user) {
  Bytes items;
  appendText(items, "TLV SystemID", TLVTag::systemID, user.systemID);
  appendUserID(items, user);
  return items;
}

Bytes userItem(const KRUser& user, std::string_view value, std::string_view label, TLVTag tag, double time) {
  Bytes items = systemAndUser(user);
  appendText(items, label, tag, value);
  return concat(items, timeInterval(time));
}

void appendTransactionStatusItems(std::span<const std::string_view> statuses, Bytes& items) {
  for (const std::string_view status : statuses) {
    const std::string_view text = trimmed(status);
    appendText(items, fmt::format("TLV For Transaction Status: {}", text), TLVTag::transactionStatus, text);
  }
}

}  // namespace

Bytes header(TLVTag tag, std::uint64_t length) {
  if (!std::in_range<std::uint32_t>(length)) {
    throw KRError{KRError::internalError};
  }
  return concat(std::array{static_cast<std::uint8_t>(tag)}, bigEndianBytes(static_cast<std::uint32_t>(length)));
}

Bytes encode(TLVTag tag, ByteView value) {
  Bytes item = concat(header(tag, value.size()), value);
  logDebug(Category::data, "{}", hexString(item));
  return item;
}

Bytes timeInterval(double value) {
  constexpr double kLimit = 0x1p64;
  logDebug(Category::data, "TLV TimeInterval");
  // A time step of zero or less ends up here, as an infinite or a negative value.
  if (!(value > -1 && value < kLimit)) {
    throw KRError{KRError::internalError};
  }
  return encode(TLVTag::timeInterval, droppingLeadingZeroBytes(bigEndianBytes(static_cast<std::uint64_t>(value))));
}

Bytes transactionID(std::string_view id) {
  logDebug(Category::data, "TLV For Transaction ID: {}", id);
  return encode(TLVTag::transactionID, asBytes(id));
}

Bytes signerItems(const KRUser& user, double time) {
  Bytes items;
  appendUserID(items, user);
  if (user.options.isWithFingerprint()) {
    appendText(items, "TLV Fingerprint", TLVTag::fingerprint, deviceFingerprint());
  }
  return concat(items, timeInterval(time));
}

Bytes userFingerprint(const KRUser& user, std::string_view fingerprint, double time) {
  return userItem(user, fingerprint, "TLV Fingerprint", TLVTag::fingerprint, time);
}

Bytes userPublicKey(const KRUser& user, std::string_view publicKey, double time) {
  return userItem(user, publicKey, "TLV Public Key", TLVTag::publicKey, time);
}

Bytes deviceToken(const KRUser& user, std::string_view token, double time) {
  Bytes items = systemAndUser(user);
  appendText(items, "TLV Device Type", TLVTag::deviceType, kDeviceType);
  appendText(items, "TLV Device Token", TLVTag::deviceToken, token);
  return concat(items, timeInterval(time));
}

Bytes transactionStatuses(const KRUser& user, std::span<const std::string_view> statuses, double time) {
  Bytes items;
  appendUserID(items, user);
  appendTransactionStatusItems(statuses, items);
  return concat(items, timeInterval(time));
}

}  // namespace krsdk::TLVEncoder
