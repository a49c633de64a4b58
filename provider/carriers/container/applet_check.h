#pragma once

#include <string>

#include "provider/carriers/container/current_params.h"

// What the selected applet of a candidate holds, and what it has room for.

namespace krsdk::csp {

/// Succeeds, and fills in the candidate's names, if the applet holds the container or can take it.
/// `ERROR_WRONG_DISK` for a carrier other than the one named, `NTE_PERM` for one that the session may not use.
Status check_current_applet(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& candidate,
                            Flags<AcquireFlag> flags, const SearchPattern& pattern);

/// Whether the context's session may use this carrier.
bool is_valid_applet(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& candidate,
                     Flags<AcquireFlag> flags);

/// `NTE_TOKEN_KEYSET_STORAGE_FULL` if a container might not fit. A carrier that cannot tell has room.
Status is_exist_free_space(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& candidate);

/// The folder for a new container; empty on a carrier that needs none to be chosen. `NTE_EXISTS` if the name is taken.
Expected<std::string> is_exist_free_folder(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& candidate,
                                           Flags<AcquireFlag> flags, const std::string& name);

}  // namespace krsdk::csp
