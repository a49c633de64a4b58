#include "provider/carriers/modules/list.h"

#include <algorithm>
#include <utility>

#include "platform/text.h"
#include "provider/carriers/modules/description.h"

namespace krsdk::csp {
namespace {

bool is_same_connection(const SUPSYS_LIST_ITEM& a, const SUPSYS_LIST_ITEM& b) {
  return a.nickname == b.nickname && a.context->connection == b.context->connection &&
         a.context->group_nickname == b.context->group_nickname;
}

template <typename NameOf>
Expected<ModuleContext> find_by_name(const SUPSYS_LIST& list, std::string_view wanted, NameOf name_of) {
  SUPSYS_FIND find = supsys_find_open(list, [&](const SUPSYS_CONTEXT& context) {
    const Expected<std::string> name = name_of(context);
    return name.ok() && equalIgnoringCase(*name, wanted);
  });
  return supsys_find_next(find);
}

/// What stands in the list for an entry now: the entry itself, what replaced it, or nothing.
/// The lock is let go before the step to the replacement: that step may drop the last hold on the entry and its mutex.
std::shared_ptr<SUPSYS_LIST_ITEM> listed_form(std::shared_ptr<SUPSYS_LIST_ITEM> item) {
  while (item) {
    std::shared_ptr<SUPSYS_LIST_ITEM> replacement;
    {
      const std::lock_guard lock{item->mutex};
      if (!item->removed) {
        return item;
      }
      replacement = item->replacement;
    }
    item = std::move(replacement);
  }
  return item;
}

bool wanted(SUPSYS_LIST_ITEM& item, const ModuleFilter& filter) {
  const std::lock_guard lock{item.mutex};
  return !filter || filter(*item.context);
}

void let_go(SUPSYS_LIST_ITEM& item, std::shared_ptr<SUPSYS_LIST_ITEM> replacement = nullptr) {
  const std::lock_guard lock{item.mutex};
  item.removed = true;
  item.replacement = std::move(replacement);
}

}  // namespace

ModuleListItems SUPSYS_LIST::items() const {
  const std::lock_guard lock{items_mutex_};
  return items_;
}

void SUPSYS_LIST::insert(ModuleContext context, std::string nickname) {
  auto added = std::make_shared<SUPSYS_LIST_ITEM>();
  added->context = std::move(context);
  added->nickname = std::move(nickname);

  ModuleListItems replaced;  // Let go of once the lock is, since a thread that holds one destroys no other.
  const std::lock_guard lock{items_mutex_};
  if (added->nickname.empty()) {
    // It is no module's connection, so it has neither a rank nor a predecessor.
    items_.insert(items_.begin(), std::move(added));
    return;
  }
  std::erase_if(items_, [&](const auto& listed) {
    if (!is_same_connection(*listed, *added)) {
      return false;
    }
    let_go(*listed, added);
    replaced.push_back(listed);
    return true;
  });
  const auto place = std::find_if(items_.begin(), items_.end(), [&](const auto& listed) {
    const std::lock_guard module_lock{listed->mutex};
    return owner_->goes_before(*added->context, *listed->context);
  });
  items_.insert(place, std::move(added));
}

void SUPSYS_LIST::remove(const ModuleListItems& items) {
  // The caller's copies keep the entries alive until the lock is let go.
  const std::lock_guard lock{items_mutex_};
  for (const auto& item : items) {
    if (std::erase(items_, item) != 0) {
      let_go(*item);
    }
  }
}

SUPSYS_FIND supsys_find_open(const SUPSYS_LIST& list, ModuleFilter filter) {
  return {.items = list.items(), .filter = std::move(filter)};
}

Expected<ModuleContext> supsys_find_next(SUPSYS_FIND& find) {
  while (find.next < find.items.size()) {
    const std::shared_ptr<SUPSYS_LIST_ITEM> item = listed_form(std::move(find.items[find.next++]));
    if (!item || !wanted(*item, find.filter)) {
      continue;
    }
    // Not under the entry's lock, which a fork waits for: the module's copy may make a lock that a fork renews, and
    // the fork would then wait for the copy as the copy waits for the fork. The context never changes once listed.
    return supsys_context_dup(*item->context);
  }
  return SCARD_E_READER_UNAVAILABLE;
}

Expected<ModuleContext> supsys_find_nickname(const SUPSYS_LIST& list, std::string_view nickname) {
  return find_by_name(list, nickname, supsys_nickname);
}

Expected<ModuleContext> supsys_parse_internal_name(const SUPSYS_LIST& list, std::string_view internal_name) {
  return find_by_name(list, internal_name, [](const SUPSYS_CONTEXT& context) {
    return support_default_internal_register_name(context, context.connection);
  });
}

}  // namespace krsdk::csp
