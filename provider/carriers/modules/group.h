#pragma once

#include <string>
#include <vector>

#include "provider/carriers/modules/context.h"

namespace krsdk::csp {

/// What a group module has found.
struct GroupItems {
  std::vector<std::string> names;
  std::uint16_t mark = 0;
};

Expected<GroupItems> supsys_group_items(const SUPSYS_CONTEXT& group);

/// The XOR of the groups' present marks. A group that cannot be walked adds nothing.
std::uint16_t supsys_get_item_marks(const std::vector<ModuleContext>& groups);

}  // namespace krsdk::csp
