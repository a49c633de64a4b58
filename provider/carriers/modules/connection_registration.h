#pragma once

#include <string>

#include "provider/carriers/modules/registration.h"

namespace krsdk::csp {

/// One connection of a module, as the configuration or a group describes it.
struct ModuleConnection {
  const SUPSYS_FUNCTION_TABLE* table;
  std::string path;  ///< Its section.
  std::string name;
  std::string item;
  bool group_member = false;
};

/// Has the module register the connection, without listing it. `SCARD_W_CANCELLED_BY_USER` for a module that is too
/// old.
Expected<ModuleContext> supsys_register(const SUPSYS_LIST& list, Flags<RegistrationFlag> flags,
                                        const ModuleConnection& connection);

/// Registers the connection and lists it.
Status register_1_connect(SUPSYS_LIST& list, Flags<RegistrationFlag> flags, const ModuleConnection& connection);

/// The name of the section of a connection that has no name.
inline constexpr std::string_view kDefaultConnection = "Default";

constexpr std::string_view connection_section(std::string_view name) {
  return name.empty() ? kDefaultConnection : name;
}

}  // namespace krsdk::csp
