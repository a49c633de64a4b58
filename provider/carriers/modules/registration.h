#pragma once

#include <krsdk/flags.h>

#include "provider/carriers/modules/list.h"

// Fills module lists from the configuration. Each section under a list's base path is a module, whose "DLL" names its
// library; each subsection of that is a connection, with "Default" for one that has no name.

namespace krsdk::csp {

enum class RegistrationFlag : std::uint32_t {
  Strict = 0x01,             ///< A connection that the module refuses is not listed.
  Dynamic = 0x02,            ///< Connections need no section: one for a module, one for each item of a group.
  NoConnectionCheck = 0x04,  ///< The module is not asked whether the connection is valid.
  Refresh = 0x08,            ///< Drops what is no longer configured, but does nothing unless a group has changed.
  ListGroups = 0x10,         ///< A plug-and-play group is itself listed.
  Force = 0x20,              ///< A refresh even though no group has changed.
  FirstIsPlain = 0x40,       ///< The first call with this flag on a list is no refresh.
};

/// A module or connection that fails is traced and left out; the others go on.
Status supsys_register_all_ext(SUPSYS_LIST& list, Flags<RegistrationFlag> flags);
inline Status supsys_register_all(SUPSYS_LIST& list) { return supsys_register_all_ext(list, RegistrationFlag::Strict); }

/// `ERROR_FILE_NOT_FOUND` if the module is not configured.
Status supsys_register_one(SUPSYS_LIST& list, std::string_view module);

/// Puts an entry at the head of the list that belongs to no module, but carries `instance` for the list's owner.
void supsys_add_ctx_to_list(SUPSYS_LIST& list, std::shared_ptr<void> instance);
/// Succeeds if the list has a section of the configuration in which changes can show.
Status supsys_list_notificator(const SUPSYS_LIST& list);

/// Writes the section of a connection, so that the next registration finds it.
Status supsys_enable(SUPSYS_CONTEXT& context, std::string_view connection, const std::optional<std::string>& name);
/// Deletes the section of the context's connection.
Status supsys_disable(const SUPSYS_CONTEXT& context);

}  // namespace krsdk::csp
