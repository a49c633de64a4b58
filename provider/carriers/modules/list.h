#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/fork_safe_mutex.h"
#include "provider/carriers/modules/context.h"

namespace krsdk::csp {

class SUPSYS_LIST;

/// What tells one kind of list from another: readers, media, random sources.
struct ListKind {
  std::string_view base_path;          ///< The section that holds a subsection for each module.
  std::string_view title;              ///< Such as "reader".
  std::string_view prefix_name;        ///< Ends the name of a module's table function.
  std::string_view group_prefix_name;  ///< The same for its group table.
  std::span<const TextIdRow> ids;
  ModuleVersion version{3, 6};
  bool watches_groups = false;  ///< Whether a refresh looks for changes in plug-and-play groups.
};

/// Decides what a list's entries carry, and their order. Used by any thread, and for as long as a context lives.
class ListOwner {
 public:
  explicit ListOwner(const ListKind& kind) : kind_{kind} {}
  virtual ~ListOwner() = default;

  const ListKind& kind() const { return kind_; }

  /// The owner context of the connection that is configured under `path`. A failure keeps it out of the list.
  virtual Expected<std::int32_t> connect_begin(const std::string& /*path*/) const { return 0; }
  /// A new entry is put before the first listed one for which this holds.
  virtual bool goes_before(const SUPSYS_CONTEXT& /*added*/, const SUPSYS_CONTEXT& /*listed*/) const { return true; }
  /// The drivers of the carriers that the listed modules take, if they take any.
  virtual SUPSYS_LIST* media() const { return nullptr; }

 private:
  ListKind kind_;
};

/// A registered connection. It is unregistered when the list and every enumeration have let go of it.
struct SUPSYS_LIST_ITEM {
  ModuleContext context;
  std::string nickname;
  /// Held while a search or the list looks at it, briefly: a forked child takes it afresh.
  ForkSafeMutex mutex;
  // Under `mutex`: whether the list has let go of it, and the entry that took its place if one did.
  bool removed = false;
  std::shared_ptr<SUPSYS_LIST_ITEM> replacement;
};

using ModuleListItems = std::vector<std::shared_ptr<SUPSYS_LIST_ITEM>>;

/// The registered modules of one kind. Any thread may use it.
class SUPSYS_LIST {
 public:
  explicit SUPSYS_LIST(std::shared_ptr<const ListOwner> owner) : owner_{std::move(owner)} {}

  const std::shared_ptr<const ListOwner>& owner() const { return owner_; }
  ModuleListItems items() const;

  /// Inserts in the owner's order, in place of an entry of the same nickname, connection and group.
  void insert(ModuleContext context, std::string nickname);
  /// Removes those of `items` that are still listed.
  void remove(const ModuleListItems& items);

  /// What the last registration learnt about plug-and-play groups, so that the next can tell whether any has changed.
  struct Refresh {
    /// Held for a whole registration, which reads settings and asks the modules, and may so wait for another process:
    /// a fork does not wait for it. A registration that a thread of the parent had under way in a forked child may
    /// have left what it noted half done, so the child's next one is a whole pass.
    RenewedInChild<std::mutex> mutex;
    std::vector<ModuleContext> groups;
    std::uint16_t marks = 0;
    bool first_done = false;
  };
  Refresh& refresh() { return refresh_; }

 private:
  std::shared_ptr<const ListOwner> owner_;
  Refresh refresh_;
  mutable ForkSafeMutex items_mutex_;  ///< Held briefly, so that a forked child can take it afresh.
  ModuleListItems items_;
};

/// Destroying a list unregisters its modules. Copies of their contexts stay usable.
using ModuleList = std::unique_ptr<SUPSYS_LIST>;

inline ModuleList supsys_register_start(std::shared_ptr<const ListOwner> owner) {
  return std::make_unique<SUPSYS_LIST>(std::move(owner));
}

/// True for a context that is wanted.
using ModuleFilter = std::function<bool(const SUPSYS_CONTEXT&)>;

/// A walk over the entries that a list had when the walk began. An entry that has been removed since is passed over,
/// and one that has been replaced gives its replacement.
struct SUPSYS_FIND {
  ModuleListItems items;
  std::size_t next = 0;
  ModuleFilter filter;
};

SUPSYS_FIND supsys_find_open(const SUPSYS_LIST& list, ModuleFilter filter = {});

// Each gives a copy of the context that it finds, or `SCARD_E_READER_UNAVAILABLE`. Names are compared without case.
Expected<ModuleContext> supsys_find_next(SUPSYS_FIND& find);
Expected<ModuleContext> supsys_find_nickname(const SUPSYS_LIST& list, std::string_view nickname);
Expected<ModuleContext> supsys_parse_internal_name(const SUPSYS_LIST& list, std::string_view internal_name);

}  // namespace krsdk::csp
