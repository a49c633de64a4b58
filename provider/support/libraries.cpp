#include "provider/support/libraries.h"

#include <dlfcn.h>

#include "provider/support/config.h"
#include "provider/support/trace.h"

namespace krsdk::csp {

Status support_load_library_registry(std::string_view name, UnlistedLibrary unlisted) {
  const auto listed = support_registry_get_string(fmt::format(R"(\config\apppath\{})", name));
  if (unlisted == UnlistedLibrary::Refuse) {
    RETURN_IF_FAILED(listed);
  }
  const std::string path = listed.value_or(std::string{name});
  if (path != kBuiltInLibrary && ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE) == nullptr) {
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
