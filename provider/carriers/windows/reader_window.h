#pragma once

#include "provider/carriers/container/carrier_names.h"
#include "provider/carriers/container/carrier_ref.h"
#include "provider/carriers/container/reader_lists.h"
#include "provider/carriers/pins/credentials.h"
#include "provider/core/container.h"

namespace krsdk::csp {

/// Lets the user choose among the readers that fit `pattern`. The result has passed `check_current_applet`.
Expected<std::shared_ptr<current_params>> select_reader_from_wnd(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                                 Flags<AcquireFlag> flags, const SearchPattern& pattern,
                                                                 const ReaderListRef& readers, AuthPositions positions);

}  // namespace krsdk::csp
