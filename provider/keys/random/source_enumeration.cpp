#include "provider/keys/random/source_enumeration.h"

#include "provider/carriers/modules/description.h"
#include "provider/carriers/modules/registration.h"
#include "provider/keys/random/sources/source_list.h"

namespace krsdk::csp {

class RandomEnumeration {
 public:
  RandomEnumOptions options;
  SUPSYS_FIND find;
};

namespace {

constexpr std::size_t kTestReadSize = 64;

bool works(SUPSYS_CONTEXT& source, bool silent) {
  const auto traits = rndm_type_get(source);
  if (traits.failed() || (silent && !traits->has(SourceTrait::NeedsNoUser))) {
    return false;
  }
  return supsys_connect(source).ok() && rndm(source, kTestReadSize).ok();
}

}  // namespace

Expected<std::shared_ptr<RandomEnumeration>> RandomEnumOpen(RandomEnumOptions options) {
  const ModuleList sources = rndm_register_start();
  if (supsys_register_all(*sources).failed()) {
    return NTE_FAIL;
  }
  return std::make_shared<RandomEnumeration>(RandomEnumeration{options, supsys_find_open(*sources)});
}

Expected<RandomSourceInfo> RandomEnumNext(RandomEnumeration& enumeration, bool test) {
  for (;;) {
    const auto next = supsys_find_next(enumeration.find);
    if (next.failed()) {
      return next.status() == SCARD_E_READER_UNAVAILABLE ? ERROR_NO_MORE_ITEMS : next.status();
    }
    SUPSYS_CONTEXT& source = **next;
    const auto nickname = supsys_nickname(source);
    const auto name = supsys_register_name(source);
    if (nickname.ok() && name.ok()) {
      const RandomEnumOptions options = enumeration.options;
      return RandomSourceInfo{*nickname, *name, rndm_level_get(source),
                              test && options.allow_tests && works(source, options.silent)};
    }
  }
}

}  // namespace krsdk::csp
