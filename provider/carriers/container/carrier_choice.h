#pragma once

#include "provider/carriers/container/current_params.h"

// Finding the reader and the applet that hold a container, or can take a new one.

namespace krsdk::csp {

/// An object that is connected to the container's carrier, and has its names filled in. If the name fits several
/// carriers or none, the user is asked, or else the result is `NTE_SILENT_CONTEXT` or `NTE_BAD_KEYSET`.
Expected<std::shared_ptr<current_params>> make_choice_carrier(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                              const SearchPattern& pattern, AuthPositions positions,
                                                              Flags<AcquireFlag> flags);

/// Connects the reader and the carrier in it, and counts the applets. `flags` choose the user's or the machine's keys.
Status connect_candidate(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& candidate,
                         Flags<AcquireFlag> flags);

}  // namespace krsdk::csp
