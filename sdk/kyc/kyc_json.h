#pragma once

#include <krsdk/kyc_models.h>

#include "platform/json_coding.h"

namespace krsdk {

KYCMediaType fromJson(const JsonDecoder& json, As<KYCMediaType>);
KYCInfo fromJson(const JsonDecoder& json, As<KYCInfo>);
KYCSessionStatus fromJson(const JsonDecoder& json, As<KYCSessionStatus>);
KYCStatusHistoryItem fromJson(const JsonDecoder& json, As<KYCStatusHistoryItem>);

/// A session as the connector describes it: without the URL and the key label, which the connector has no say in.
KYCSession decodeCreatedSession(const JsonDecoder& json);
/// A session as it is stored.
KYCSession fromJson(const JsonDecoder& json, As<KYCSession>);
inline Json toJson(const KYCSession& session) { return session.encode(); }

}  // namespace krsdk
