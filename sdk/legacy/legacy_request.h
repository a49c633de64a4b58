#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sdk/events/event.h"
#include "sdk/network/request.h"

// Servers of API versions 1 and 2 take every request as one envelope, posted to one URL.

namespace krsdk {

enum class LegacyRequestType {
  registerFingerprint,
  registerPublicKey,
  registerDeviceToken,
  getTransactions,
  getTransactionData,
  confirmTransaction,
  declineTransaction,
  eventPasswordInvalid,
};

/// Each type of request sets a few; the others are left out. Sending adds the event and the device data to what is
/// encoded, so no builder sets those two.
struct LegacyRequestParameters {
  std::optional<std::string> systemID;
  std::optional<std::string> userID;
  std::optional<std::string> fingerprint;
  std::optional<std::string> publicKey;
  std::optional<std::string> deviceType;
  std::optional<std::string> deviceID;
  std::optional<std::vector<std::string>> transactionStatus;
  std::optional<std::string> transactionID;
  std::optional<std::string> confirmationCode;
  std::optional<std::string> declineCode;
  std::optional<std::string> declineReason;
  std::optional<std::string> signature;
  /// In hexadecimal.
  std::optional<std::string> authCode;
  std::optional<LegacyEvent> event;
  std::optional<DeviceInfo> deviceInfo;
};

struct LegacyRequestBody {
  LegacyRequestType type;
  /// The server's API version, which also names the schema.
  std::int64_t version;
  LegacyRequestParameters parameters;
};

Json toJson(const LegacyRequestParameters& parameters);
Json toJson(const LegacyRequestBody& body);

/// The request of `user` that carries such an envelope. Its answer is an ordinary `Response`.
Request legacyRequest(const InteractionContext& context, const KRUser& user, LegacyRequestType type,
                      LegacyRequestParameters parameters);

}  // namespace krsdk
