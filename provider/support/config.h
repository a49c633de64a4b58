#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <krsdk/bytes.h>

#include "provider/support/status.h"

// The configuration store: typed values in a tree of sections, kept in text files.
//
// A key is a backslash path, compared without case, in which a run of backslashes counts as one. Its first component
// selects the file: "config" and "cryptography" etc/config.ini, "policies" etc/policies.ini, "global" users/global.ini,
// any other the calling user's own file. What another process writes is seen by the next read.
//
// Three environment variables change how the files are used: `DADUZ_CONFIG_REREAD` parses them on every read,
// `DADUZ_CONFIG_SERIALIZE` makes readers wait for writers, and `DADUZ_CONFIG_NOSYNC` writes without syncing.
//
// Failures: `ERROR_FILE_NOT_FOUND` for an absent key, `ERROR_FILE_INVALID` for a value of another type,
// `ERROR_INVALID_PARAMETER` for a key of more than 1024 characters. A setting with a default reads
//
//     support_registry_get_long(R"(\config\password_retry)").value_or(kDefaultRetries)

namespace krsdk::csp {

Expected<std::int64_t> support_registry_get_long(std::string_view key);
/// A number counts as a truth value too.
Expected<bool> support_registry_get_bool(std::string_view key);
Expected<std::string> support_registry_get_string(std::string_view key);
Expected<Bytes> support_registry_get_hex(std::string_view key);
Expected<std::vector<std::string>> support_registry_get_multi_string(std::string_view key);

// Each write creates the missing sections, and is on disk when it returns.
Status support_registry_put_long(std::string_view key, std::int64_t value);
Status support_registry_put_bool(std::string_view key, bool value);
Status support_registry_put_string(std::string_view key, std::string_view value);
Status support_registry_put_hex(std::string_view key, ByteView value);
Status support_registry_put_multi_string(std::string_view key, const std::vector<std::string>& value);
Status support_registry_put_section(std::string_view key);

Status support_registry_delete_param(std::string_view key);
/// Deletes the section with everything under it.
Status support_registry_delete_section(std::string_view key);

/// Succeeds if the section exists.
Status support_registry_test_section(std::string_view key);

enum class RegistrySearch { Values, Sections };

/// The names of a section's values or subsections, in the order of the file.
Expected<std::vector<std::string>> support_registry_search(std::string_view section, RegistrySearch wanted);

enum class RegistryAccess { Read = 1, ReadWrite = 3 };

/// What the caller may do with the file that holds `key`.
Expected<RegistryAccess> support_registry_check_access(std::string_view key);

}  // namespace krsdk::csp
