#pragma once

#include <algorithm>
#include <string_view>

#include <krsdk/csp/module.h>

#include "provider/support/status.h"

// What the built-in modules are written with. A table lists typed functions:
//
//     {SUPSYS_FUN_VERSIONSUPPORT, module_function<answer_version>},  // Status (ModuleVersion&)
//     {READER_FUN_FILE_READ, module_function<&FileReader::read>},    // Status FileReader::(FileReadRequest&)

namespace krsdk::csp {

namespace detail {

template <typename Record>
Status invoke_module(Status (*function)(Record&), void* /*instance*/, void* argument) {
  return argument != nullptr ? function(*static_cast<Record*>(argument)) : Status{ERROR_INVALID_PARAMETER};
}

template <typename Instance, typename Record>
Status invoke_module(Status (Instance::*method)(Record&), void* instance, void* argument) {
  if (instance == nullptr || argument == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  return (static_cast<Instance*>(instance)->*method)(*static_cast<Record*>(argument));
}

template <typename Instance>
Status invoke_module(Status (Instance::*method)(), void* instance, void* /*argument*/) {
  return instance != nullptr ? (static_cast<Instance*>(instance)->*method)() : Status{ERROR_INVALID_PARAMETER};
}

}  // namespace detail

/// A method is called on the instance, which the module must have given out as a pointer to the method's own class.
template <auto function>
std::uint32_t module_function(void* instance, void* argument) {
  return detail::invoke_module(function, instance, argument).code();
}

/// Serves `SUPSYS_FUN_CONTEXT_FREE` and `SUPSYS_FUN_UNREGISTER`.
template <typename Instance>
std::uint32_t delete_instance(void* instance, void* /*argument*/) {
  delete static_cast<Instance*>(instance);
  return ERROR_SUCCESS;
}

/// Sorts the entries of a table.
template <std::size_t count>
constexpr std::array<ModuleFunctionEntry, count> sorted_by_code(std::array<ModuleFunctionEntry, count> entries) {
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.code < b.code; });
  return entries;
}

Status answer_version(ModuleVersion& version);
/// Cuts a name that is too long.
Status answer_name(ModuleName& name, std::string_view text);
Status answer_text(TextBuffer& buffer, std::string_view text);
/// Answers with `known` flags, at most eight, of which the first is the top bit of `bits`.
Status answer_flags(FlagsRequest& request, std::size_t known, std::uint8_t bits);

/// The bit of flag `number` within its byte.
constexpr std::uint8_t flag_mask(std::size_t number) { return static_cast<std::uint8_t>(0x80U >> (number % 8)); }

}  // namespace krsdk::csp
