#pragma once

#include <string>
#include <string_view>

// Who calls the provider. It runs inside the caller's process, so it never has anyone to impersonate.

namespace krsdk::csp {

/// The name of the effective user, or the number of one who has no name.
std::string support_user_id();
inline std::string support_user_name() { return support_user_id(); }

constexpr bool support_is_system_user_id(std::string_view identity) { return identity == "root"; }

}  // namespace krsdk::csp
