#include "provider/carriers/modules/group.h"

#include <cstring>

#include "platform/base/ownership.h"
#include "platform/text.h"
#include "provider/algorithms/crc16.h"

namespace krsdk::csp {
namespace {

void update_mark(const char* names, std::uint16_t* mark) {
  for (std::string_view name = names; !name.empty(); name = name.data() + name.size() + 1) {
    *mark = algorithms::crc16(asBytes(lowercased(name)), *mark);
  }
}

}  // namespace

Expected<GroupItems> supsys_group_items(const SUPSYS_CONTEXT& group) {
  GroupEnumeration walk{kMaxModuleNameLength, nullptr, nullptr, 0, update_mark};
  RETURN_IF_FAILED(optional_answer(supsys_call(group, SUPSYS_FUN_GROUP_ENUM_OPEN, &walk)));
  std::string item;
  const ScopeExit close{[&] { static_cast<void>(supsys_call(group, SUPSYS_FUN_GROUP_ENUM_CLOSE, &walk)); }};
  item.resize(walk.item_size + 1);
  walk.item = item.data();

  GroupItems items{.mark = walk.mark};
  while (supsys_call(group, SUPSYS_FUN_GROUP_ENUM_NEXT, &walk).ok()) {
    items.names.emplace_back(item.data(), ::strnlen(item.data(), item.size() - 1));
  }
  return items;
}

std::uint16_t supsys_get_item_marks(const std::vector<ModuleContext>& groups) {
  std::uint16_t marks = 0;
  for (const ModuleContext& group : groups) {
    marks ^= supsys_group_items(*group).value_or({}).mark;
  }
  return marks;
}

}  // namespace krsdk::csp
