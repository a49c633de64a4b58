#pragma once

#include <string>

#include <krsdk/csp/carrier_callbacks.h>

#include "provider/carriers/modules/reader_list.h"

// The reader API: each operation is one call of the reader's module, without any retry. Whatever the module answers is
// passed up, its requests too, and `ERROR_NOT_SUPPORTED` where it lacks the function, unless a comment says otherwise.

namespace krsdk::csp {

// A reader without these functions succeeds.
Status rdr_lock(const SUPSYS_CONTEXT& reader, CallerRecord caller);
Status rdr_local_machine(const SUPSYS_CONTEXT& reader, bool machine);
Status rdr_select_applet(const SUPSYS_CONTEXT& reader, std::uint32_t applet);
/// The number of the carrier's applets, at least 1.
Expected<std::uint32_t> rdr_connect_carrier(const SUPSYS_CONTEXT& reader);
Expected<std::uint32_t> rdr_format_carrier(const SUPSYS_CONTEXT& reader);

Status rdr_unlock(const SUPSYS_CONTEXT& reader);
Status rdr_disconnect_carrier(const SUPSYS_CONTEXT& reader);
Status rdr_set_provider_callbacks(const SUPSYS_CONTEXT& reader, const CARRIER_PROVIDER_CALLBACKS& callbacks,
                                  const CallerRecord& caller);

Expected<Flags<CarrierKind>> rdr_get_universal_flags(const SUPSYS_CONTEXT& reader);
Expected<Flags<FkcFlag>> rdr_get_fkc_flags(const SUPSYS_CONTEXT& reader);
Expected<std::uint32_t> rdr_get_container_level(const SUPSYS_CONTEXT& reader);
/// `ERROR_INVALID_PARAMETER` for an unknown number, or a value of the wrong size for it.
Status rdr_set_container_param(const SUPSYS_CONTEXT& reader, std::uint32_t number, ByteView value);

inline constexpr std::size_t kMaxUniqueLength = 256;

/// `ERROR_MORE_DATA` for a name above `kMaxUniqueLength`.
Expected<std::string> rdr_unique_get(const SUPSYS_CONTEXT& reader);
/// An empty name is `ERROR_NOT_SUPPORTED`.
Expected<std::string> rdr_get_user_defined_name(const SUPSYS_CONTEXT& reader);
Expected<std::string> rdr_get_applet_text_info(const SUPSYS_CONTEXT& reader);

Status rdr_get_random(const SUPSYS_CONTEXT& reader, MutableByteView output);
Expected<std::uint32_t> rdr_get_hardware_store_flags(const SUPSYS_CONTEXT& reader);
Status rdr_set_hardware_store_flags(const SUPSYS_CONTEXT& reader, std::uint32_t flags);
Expected<std::uint64_t> rdr_get_free_space(const SUPSYS_CONTEXT& reader);

}  // namespace krsdk::csp
