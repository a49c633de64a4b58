#include "provider/support/libraries.h"

#include <dlfcn.h>

#include <filesystem>

#include "platform/base/files.h"
#include "provider/support/config.h"
#include "provider/support/paths.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

/// A library in a folder that another user could change would run their code: gives the real path of one that is in
/// none, which is what is loaded, so that a link on the way that changes later changes nothing. A path that cannot be
/// judged is refused as well. A bare name is the system's to find.
Expected<std::string> check_library_folder(const std::string& path) {
  if (path.find('/') == std::string::npos) {
    return path;
  }
  try {
    return checkOwnFile(path).native();
  } catch (const UntrustedFolder& refused) {
    support_print(TSupportDbContext::Support, TraceLevel::Error, "cannot load {}: {}", path, refused.message());
    return status_of_system_error(refused.code());
  }
}

}  // namespace

Status support_load_library_registry(std::string_view name, UnlistedLibrary unlisted) {
  const auto listed = support_registry_get_string(fmt::format(R"(\config\apppath\{})", name));
  if (unlisted == UnlistedLibrary::Refuse) {
    RETURN_IF_FAILED(listed);
  }
  const std::string path = listed.value_or(std::string{name});
  if (path == kBuiltInLibrary) {
    return {};
  }
  ASSIGN_OR_RETURN(const std::string judged, check_library_folder(path));
  if (::dlopen(judged.c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE) == nullptr) {
    support_print(TSupportDbContext::Support, TraceLevel::Warning, "cannot load {}: {}", path, ::dlerror());
  }
  return {};
}

void* support_load_library_getaddr(const std::string& symbol) {
  void* address = ::dlsym(RTLD_DEFAULT, symbol.c_str());
  if (address == nullptr) {
    address = find_built_in_symbol(symbol);
  }
  if (address == nullptr) {
    support_print(TSupportDbContext::Support, TraceLevel::Error, "symbol not found: {}", symbol);
  }
  return address;
}

}  // namespace krsdk::csp
