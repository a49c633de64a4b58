#pragma once

#include "sdk/network/request.h"

// What a server expects in a body besides an interaction's own members.

namespace krsdk {

/// The members of `request.body`; none if it is no object.
Json::Object ownMembers(const Request& request);

/// Those, with the extra parameters and, for a user who collects events, a new event and the device data.
Json::Object assembleBody(const Request& request);

/// Adds what ties a signed body to the user's key, the device and the time. Throws `KRError::internalError` if the
/// user's time step gives no interval.
void addUserParameters(Json::Object& body, const KRUser& user, std::int64_t version);

}  // namespace krsdk
