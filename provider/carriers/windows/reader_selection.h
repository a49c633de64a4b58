#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <krsdk/csp/ui_plugin.h>

#include "platform/base/fork_safe_mutex.h"
#include "provider/carriers/container/carrier_names.h"
#include "provider/carriers/container/current_params.h"
#include "provider/carriers/container/reader_lists.h"
#include "provider/carriers/modules/description.h"
#include "provider/carriers/modules/list.h"
#include "provider/carriers/pins/credentials.h"
#include "provider/carriers/windows/open_windows.h"
#include "provider/support/resources.h"

// What the reader window shares with its callbacks and with the parameters that drive it from another context.

namespace krsdk::csp {

/// A reader's icon, as the window fetches it: under a key of the reader's display name, a zero and its index.
struct IconEntry {
  Icon icon;
  /// How much of it has been sent in pieces.
  std::size_t position = 0;
};

/// Which selection each list and item that a window holds belongs to, for the parameters that name only those.
class HandleOwners {
 public:
  void add(const void* handle, const void* selection) {
    const std::scoped_lock lock{mutex_};
    owners_[handle] = selection;
  }

  void remove(const void* handle) {
    const std::scoped_lock lock{mutex_};
    owners_.erase(handle);
  }

  void remove_all_of(const void* selection) {
    const std::scoped_lock lock{mutex_};
    std::erase_if(owners_, [selection](const auto& owner) { return owner.second == selection; });
  }

  /// Null for a handle that no open window holds.
  void* find(const void* handle) const {
    const std::scoped_lock lock{mutex_};
    const auto found = owners_.find(handle);
    return found != owners_.end() ? const_cast<void*>(found->second) : nullptr;
  }

 private:
  mutable ForkSafeMutex mutex_;  ///< Held briefly, so that a forked child can take it afresh.
  std::map<const void*, const void*> owners_;
};

HandleOwners& handle_owners();

/// A reader's carrier, as one item of the window's list.
struct ReaderItem {
  /// What the window is given for it.
  const void* handle = new_window_handle();
  std::shared_ptr<current_params> carrier;
  std::string display_name;
  std::string term;
  std::string nickname;
  /// What the default-reader setting names the reader by.
  std::string registered_name;
  std::vector<std::string> titles;
  std::vector<std::string> texts;
  std::vector<std::uint32_t> errors;
  std::array<const void*, kUiReaderIcons> icon_keys{};
  std::uint32_t icon_count = 0;

  /// The record that the window receives for the item.
  Bytes handed_out() const;
};

/// One walk of the window through the readers that fit, and the item it has found but not yet handed out.
struct ReaderWalk {
  SUPSYS_FIND find;
  std::unique_ptr<ReaderItem> current;
  const void* handle = new_window_handle();
};

/// What one call of the window shares with its callbacks. The lists and items that the window is given are found
/// here by their handles: any other handle is refused.
struct SelectionRecord {
  // Spelt out, because clang does not yet build an aggregate from parentheses.
  SelectionRecord(Provider& provider, CRYPT_CONTAINER& container, Flags<AcquireFlag> flags, SearchPattern request,
                  ReaderListRef readers, AuthPositions positions)
      : provider{provider},
        container{container},
        flags{flags},
        request{std::move(request)},
        readers{std::move(readers)},
        positions{positions} {}

  Provider& provider;
  CRYPT_CONTAINER& container;
  Flags<AcquireFlag> flags;
  SearchPattern request;
  ReaderListRef readers;
  AuthPositions positions;
  /// Its own, set once it is registered and before the window is shown.
  const void* handle = nullptr;
  std::mutex mutex;
  std::shared_ptr<current_params> chosen;
  std::map<const void*, std::unique_ptr<ReaderWalk>> lists;
  std::map<const void*, std::unique_ptr<ReaderItem>> items;
  std::map<std::string, IconEntry> icons;
};

template <typename T>
T* find_in(const std::map<const void*, std::unique_ptr<T>>& owned, const void* handle) {
  const auto found = owned.find(handle);
  return found != owned.end() ? found->second.get() : nullptr;
}

/// Runs a callback of the selection with `handle`, with a call context of its own.
template <typename Body>
std::uint32_t selection_callback(const void* handle, Body body) {
  return with_registered<SelectionRecord>(open_selections(), handle, std::move(body));
}

// The window's callbacks, which the parameters reach too.
std::uint32_t ui_callback_list_open(void* address, void** list);
std::uint32_t ui_callback_list_free(void* address, void* list);
std::uint32_t ui_callback_delete_hselreader(void* address, void* item);
std::uint32_t ui_callback_set_default(void* address, void* item);
std::uint32_t ui_callback_set_answer(void* address, void* item, std::uint32_t applet);
Status list_wnd_get_next(CSP_CALL_CTX& call, SelectionRecord& selection, ReaderWalk& list, std::uint32_t& size,
                         std::uint8_t* buffer);
/// Sends the largest image of the icon that `question` names, whole or the next piece of it.
Status wnd_icon_transmit(SelectionRecord& selection, const IconQuestion& question, UiIconMode mode, std::uint32_t& size,
                         std::uint8_t* buffer);

/// The list that the context's record names, with the selection it belongs to.
template <typename Body>
Status with_chosen_list(const WindowRecord& record, Body body) {
  void* const owner = handle_owners().find(record.list);
  if (owner == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  return Status{selection_callback(owner, [&](CSP_CALL_CTX& call, SelectionRecord& selection) {
    ReaderWalk* list = find_in(selection.lists, record.list);
    return list != nullptr ? body(call, selection, *list) : Status{ERROR_INVALID_PARAMETER};
  })};
}

inline bool is_open_selection(const void* handle) { return open_selections().use(handle) != nullptr; }

}  // namespace krsdk::csp
