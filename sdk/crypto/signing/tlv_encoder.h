#pragma once

#include <span>
#include <string>

#include <krsdk/user.h>

// The layout of whatever is signed or authenticated. The server rebuilds these bytes, so they must match bit for bit.

namespace krsdk {

enum class TLVTag : std::uint8_t {
  payload = 17,
  userID = 18,
  fingerprint = 19,
  timeInterval = 20,
  transactionID = 21,
  systemID = 22,
  deviceType = 23,
  deviceToken = 24,
  transactionStatus = 25,
  publicKey = 33,
  snippet = 35,
};

/// An item is a tag, a four-byte big-endian length and the value. A length or a time that does not fit its field
/// throws `internalError`.
namespace TLVEncoder {

/// The tag and the length, for an item whose value follows in pieces.
Bytes header(TLVTag tag, std::uint64_t length);
Bytes encode(TLVTag tag, ByteView value);

Bytes timeInterval(double value);
Bytes transactionID(std::string_view id);

/// What closes the data of a transaction or a renewal: the user's ID, the device's fingerprint if the user's options
/// ask for it, and the time.
Bytes signerItems(const KRUser& user, double time);

Bytes userFingerprint(const KRUser& user, std::string_view fingerprint, double time);
Bytes userPublicKey(const KRUser& user, std::string_view publicKey, double time);
Bytes deviceToken(const KRUser& user, std::string_view token, double time);
Bytes transactionStatuses(const KRUser& user, std::span<const std::string_view> statuses, double time);

}  // namespace TLVEncoder
}  // namespace krsdk
