#include "provider/carriers/fs/folder_names.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <fmt/core.h>

#include "provider/carriers/fs/system_calls.h"

namespace krsdk::csp {
namespace {

constexpr std::size_t kStemLength = 8;
constexpr std::size_t kMaxExtensionLength = 3;
constexpr unsigned kExtensionCount = 0xFFF;
constexpr unsigned kLetterCount = 26;

constexpr bool is_short_name_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool is_short_name_part(std::string_view part) {
  return std::all_of(part.begin(), part.end(), is_short_name_character);
}

bool has_short_form(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  return is_short_name_part(name.substr(0, dot)) && is_short_name_part(extension) &&
         extension.size() <= kMaxExtensionLength;
}

std::string stem_of(std::string_view pattern) {
  std::string stem{pattern.substr(0, kStemLength)};
  for (char& c : stem) {
    if (!is_short_name_character(c)) {
      c = static_cast<char>('a' + static_cast<unsigned char>(c) % kLetterCount);
    }
  }
  return stem;
}

}  // namespace

Status check_folder_name(std::string_view name, FolderNaming naming) {
  const bool short_names = naming == FolderNaming::Short;
  if ((short_names && name.size() > kMaxShortNameLength) || name.find('\0') != std::string_view::npos) {
    return ERROR_INVALID_PARAMETER;
  }
  if (short_names && !has_short_form(name)) {
    return NTE_NO_MEMORY;  // Odd, but it is what callers know a malformed name by.
  }
  return is_plain_file_name(name) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

Expected<std::string> find_free_folder_name(const std::filesystem::path& directory, std::string_view pattern) {
  const std::string stem = stem_of(pattern);
  for (unsigned extension = 0; extension < kExtensionCount; ++extension) {
    std::string name = fmt::format("{}.{:03x}", stem, extension);
    struct stat entry {};
    if (::lstat((directory / name).c_str(), &entry) != 0) {
      return errno == ENOENT ? Expected<std::string>{std::move(name)} : carrier_error(errno);
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

}  // namespace krsdk::csp
