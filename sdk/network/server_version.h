#pragma once

#include <string>

#include "sdk/network/interaction_context.h"

namespace krsdk {

/// The context of a system at the server `baseURL`. The server is asked once; what it says holds until the process
/// ends.
///
/// Throws `KRError::endpointUnavailable` if no Korvane server answers there, or `URLError` if nothing does. A failure
/// is not remembered.
InteractionContext getServerVersion(const std::string& systemID, const std::string& baseURL);

}  // namespace krsdk
