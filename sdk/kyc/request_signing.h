#pragma once

#include <krsdk/bytes.h>
#include <krsdk/kyc_models.h>

#include "sdk/network/endpoint.h"

namespace krsdk {

/// The versions under which requests go to a connector.
inline constexpr std::int64_t kConnectorVersion = 5;
inline constexpr std::int64_t kChallengeAndUploadVersion = 4;

/// Sends a request that proves possession of the session's key, and returns the answer's body.
///
/// The proof is a signature over the connector's challenge and a salt. One proof serves every request of the session
/// until the challenge expires.
Bytes sendSignedRequest(const Endpoint& endpoint, const KYCSession& session);

/// Drops the session's cached proof.
void forgetSessionHeaders(const KYCSession& session);

}  // namespace krsdk
