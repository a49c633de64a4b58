#include <array>

#include "provider/carriers/fs/readers.h"
#include "provider/keys/random/sources/source_modules.h"
#include "provider/support/libraries.h"

namespace krsdk::csp {
namespace {

struct BuiltInModule {
  std::string_view symbol;
  ModuleTableFunction function;
};

constexpr auto kBuiltInModules = std::to_array<BuiltInModule>({
    {"duzurev_reader_get_table", duzurev_reader_get_table},
    {"hsm_reader_get_table", hsm_reader_get_table},
    {"fat12_reader_get_table", fat12_reader_get_table},
    {"fat12_reader_get_group_table", fat12_reader_get_group_table},
    {"default_reader_get_table", default_reader_get_table},
    {"default_reader_get_group_table", default_reader_get_group_table},
    {"dir_reader_get_table", dir_reader_get_table},
    {"dir_reader_get_group_table", dir_reader_get_group_table},
    {"system_rndm_get_table", system_rndm_get_table},
    {"zozu_rndm_get_table", zozu_rndm_get_table},
    {"dudu_rndm_get_table", dudu_rndm_get_table},
    {"dudu_ex_rndm_get_table", dudu_ex_rndm_get_table},
    {"zev_iri_rndm_get_table", zev_iri_rndm_get_table},
});

}  // namespace

void* find_built_in_symbol(std::string_view symbol) {
  for (const BuiltInModule& module : kBuiltInModules) {
    if (module.symbol == symbol) {
      return reinterpret_cast<void*>(module.function);
    }
  }
  return nullptr;
}

}  // namespace krsdk::csp
