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

/// Asks the user to put the container's carrier into a reader, and moves the object there.
Status wnd_ask_insert_current_reader(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier);

}  // namespace krsdk::csp
