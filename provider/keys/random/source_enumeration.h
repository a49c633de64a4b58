#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "provider/support/status.h"

namespace krsdk::csp {

struct RandomSourceInfo {
  std::string nickname;
  std::string registered_name;
  std::int32_t level = 0;
  bool test_passed = false;
};

struct RandomEnumOptions {
  bool allow_tests = false;
  bool silent = false;  ///< Sources that need the user are not tested.
};

/// A walk over the configured random sources, in the order in which the provider tries them.
class RandomEnumeration;

Expected<std::shared_ptr<RandomEnumeration>> RandomEnumOpen(RandomEnumOptions options);

/// `ERROR_NO_MORE_ITEMS` after the last source. `test` reads from the source, if the enumeration allows it.
Expected<RandomSourceInfo> RandomEnumNext(RandomEnumeration& enumeration, bool test);

}  // namespace krsdk::csp
