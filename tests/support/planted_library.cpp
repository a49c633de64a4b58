#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

// A module library that another user puts in the provider's way. Loading it leaves a file beside it.

namespace {

[[gnu::constructor]] void markLoading() {
  Dl_info library{};
  if (::dladdr(reinterpret_cast<void*>(&markLoading), &library) != 0 && library.dli_fname != nullptr) {
    const std::string mark = std::string{library.dli_fname} + ".loaded";
    ::close(::open(mark.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  }
}

}  // namespace
