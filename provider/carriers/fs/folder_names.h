#pragma once

#include <filesystem>
#include <string>

#include "provider/support/status.h"

namespace krsdk::csp {

/// Short names have eight characters, a dot and three more, as on the oldest media. Long ones are containers' names.
enum class FolderNaming { Short, Long };

inline constexpr std::size_t kMaxShortNameLength = 12;

/// Refuses what the naming does not allow, and under either naming whatever would lead out of the reader's directory.
Status check_folder_name(std::string_view name, FolderNaming naming);

/// The first unused short name that is made from `pattern`, or `ERROR_FILE_NOT_FOUND`.
Expected<std::string> find_free_folder_name(const std::filesystem::path& directory, std::string_view pattern);

}  // namespace krsdk::csp
