#pragma once

#include <krsdk/csp/reader_module.h>

#include "provider/carriers/modules/registration.h"

// The list of readers, which is ordered newest first, and the list of media that each one brings along.

namespace krsdk::csp {

inline constexpr std::string_view kReadersSection = R"(\CONFIG\KeyDevices)";

ModuleList rdr_register_start();
ModuleList rdr_media_register_start();

inline Status rdr_register_all(SUPSYS_LIST& readers) { return supsys_register_all(readers); }
inline Status rdr_register_all_ext(SUPSYS_LIST& readers, Flags<RegistrationFlag> flags) {
  return supsys_register_all_ext(readers, flags);
}
inline Status rdr_register_one(SUPSYS_LIST& readers, std::string_view module) {
  return supsys_register_one(readers, module);
}
Status rdr_refresh_media_list(const SUPSYS_LIST& readers, Flags<RegistrationFlag> flags);

/// The first component of the unique names of the reader's containers.
Expected<std::string> rdr_info_carrier_type(const SUPSYS_CONTEXT& reader);

Expected<bool> rdr_get_support_flag(const SUPSYS_CONTEXT& reader, ReaderFeature feature);
/// A feature that the reader cannot answer for counts as absent.
bool reader_has(const SUPSYS_CONTEXT& reader, ReaderFeature feature);

/// The user's default reader, else the machine's, else the first. `NTE_PROVIDER_DLL_FAIL` if there is none.
Expected<ModuleContext> rdr_context_default_get(const SUPSYS_LIST& readers);
Status rdr_context_default_set(const SUPSYS_CONTEXT& reader);

}  // namespace krsdk::csp
