#pragma once

#include <filesystem>

namespace krsdk::test {

/// A temporary folder that takes the place of the user's data and cache folders while it lives.
class Sandbox {
 public:
  Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  ~Sandbox();

 private:
  std::filesystem::path root_;
};

/// The folder of the sandbox that this process runs in, its own or its parent's. Tests may put files there.
std::filesystem::path sandboxDirectory();

}  // namespace krsdk::test
