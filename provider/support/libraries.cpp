#include "provider/support/libraries.h"

#include <dlfcn.h>

#include <filesystem>

#include "platform/base/files.h"
#include "provider/support/config.h"
#include "provider/support/paths.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

/// A library in a folder that another user could change would run their code. A bare name is the system's to find.
Status check_library_folder(const std::string& path) {
  if (path.find('/') == std::string::npos) {
    return {};
  }
  try {
    checkOwnFolder(std::filesystem::weakly_canonical(path).parent_path());
    return {};
  } catch (const UntrustedFolder& refused) {
    support_print(TSupportDbContext::Support, TraceLevel::Error, "cannot load {}: {}", path, refused.message());
    return status_of_system_error(refused.code());
  } catch (const std::filesystem::filesystem_error&) {
    return {};  // Then it cannot be loaded either, which is reported as before.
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
  RETURN_IF_FAILED(check_library_folder(path));
  if (::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE) == nullptr) {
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
