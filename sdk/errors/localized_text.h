#pragma once

#include <string>
#include <string_view>

namespace krsdk {

/// The text of `key` in one of the tables "Errors", "ServerErrors" and "KYCErrors".
///
/// If the resources bundle has a file "<table>.strings", that is the table, and a key which it lacks reads "**key**".
/// Otherwise the text is `builtIn`.
std::string localizedText(std::string_view table, std::string_view key, std::string_view builtIn);

}  // namespace krsdk
