#include "provider/keys/random/sources/source_list.h"

#include <fmt/core.h>

#include "provider/carriers/modules/description.h"
#include "provider/support/config.h"

namespace krsdk::csp {
namespace {

constexpr std::int32_t kNoLevel = -1;

constexpr std::array kTextIds{TextIdRow{TextTable::Properties, 20992, 60}, TextIdRow{TextTable::Carrier, 4864, 3}};
constexpr ListKind kRandomSources{R"(\CONFIG\Random\)", "rndm", "_rndm_get_table", "_rndm_get_group_table", kTextIds};

class RandomListOwner : public ListOwner {
 public:
  RandomListOwner() : ListOwner{kRandomSources} {}

  Expected<std::int32_t> connect_begin(const std::string& path) const override {
    const auto level = support_registry_get_long(path + R"(\Level)");
    if (level.status() == ERROR_FILE_NOT_FOUND) {
      return kNoLevel;
    }
    RETURN_IF_FAILED(level);
    return static_cast<std::int32_t>(*level);
  }

  bool goes_before(const SUPSYS_CONTEXT& added, const SUPSYS_CONTEXT& listed) const override {
    return rndm_level_get(added) < rndm_level_get(listed);
  }
};

}  // namespace

ModuleList rndm_register_start() { return supsys_register_start(std::make_shared<RandomListOwner>()); }

Expected<ModuleContext> rndm_find_mask(const SUPSYS_LIST& sources, SourceSelector selector) {
  SUPSYS_FIND find = supsys_find_open(sources, [&](const SUPSYS_CONTEXT& source) {
    const auto traits = rndm_type_get(source);
    return traits.ok() && (*traits & selector.mask) == selector.value;
  });
  auto source = supsys_find_next(find);
  if (source.failed()) {
    return NTE_PROVIDER_DLL_FAIL;
  }
  return source;
}

Expected<SecretBytes> rndm(const SUPSYS_CONTEXT& source, std::size_t size) {
  SecretBytes bytes{size};
  if (size != 0) {
    RandomRequest request{size, bytes.data()};
    RETURN_IF_FAILED(supsys_call(source, RNDM_FUN_RANDOM, &request));
  }
  return bytes;
}

Expected<Flags<SourceTrait>> rndm_type_get(const SUPSYS_CONTEXT& source) {
  std::uint64_t word = 0;
  RETURN_IF_FAILED(optional_answer(supsys_call(source, RNDM_FUN_TYPE, &word)));
  return Flags<SourceTrait>{word};
}

Status rndm_level_set(const SUPSYS_CONTEXT& source, std::int32_t level) {
  const auto nickname = supsys_nickname(source);
  if (nickname.failed()) {
    return NTE_PROVIDER_DLL_FAIL;
  }
  const std::string key = fmt::format(R"({}{}\{}\Level)", kRandomSources.base_path, *nickname,
                                      source.connection.empty() ? "Default" : source.connection);
  return support_registry_put_long(key, level).ok() ? ERROR_SUCCESS : NTE_PROVIDER_DLL_FAIL;
}

}  // namespace krsdk::csp
