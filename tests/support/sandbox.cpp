#include "tests/support/sandbox.h"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace krsdk::test {

Sandbox::Sandbox() {
  std::string pattern = std::filesystem::temp_directory_path() / "krsdk-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    throw std::system_error{errno, std::generic_category(), "mkdtemp"};
  }
  root_ = pattern;
  setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
  setenv("no_proxy", "*", 1);
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path sandboxDirectory() { return std::filesystem::path{std::getenv("XDG_DATA_HOME")}.parent_path(); }

}  // namespace krsdk::test
