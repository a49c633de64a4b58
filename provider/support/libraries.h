#pragma once

#include <string>
#include <string_view>

#include "provider/support/status.h"

namespace krsdk::csp {

/// The path that stands for a module which is built into the program.
inline constexpr std::string_view kBuiltInLibrary = "dummy.so";

/// What becomes of a library name that has no path under "\config\apppath\".
enum class UnlistedLibrary { Refuse, NameIsPath };

/// Makes the symbols of a module library available for good. `ERROR_FILE_NOT_FOUND` if the name has no path, and
/// `ERROR_ACCESS_DENIED` if the library lies in a folder that another user could change. A library that does not load
/// is no failure, since its symbols may be in the program already.
Status support_load_library_registry(std::string_view name, UnlistedLibrary unlisted = UnlistedLibrary::Refuse);

/// A symbol of the process, else of the built-in modules. A miss is written to the system log, and gives null.
void* support_load_library_getaddr(const std::string& symbol);

template <typename Function>
Function* find_function(const std::string& symbol) {
  return reinterpret_cast<Function*>(support_load_library_getaddr(symbol));
}

/// An entry of the fixed table of built-in modules, or null. The table stands above the modules that it names, in
/// provider/built_in_modules.cpp.
void* find_built_in_symbol(std::string_view symbol);

}  // namespace krsdk::csp
