// The window in which the user chooses a container.

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <krsdk/csp/ui_plugin.h>

#include "platform/base/immortal.h"
#include "provider/carriers/container/enumeration.h"
#include "provider/carriers/container/window_registry.h"
#include "provider/carriers/modules/context.h"
#include "provider/carriers/modules/description.h"
#include "provider/carriers/windows/open_windows.h"
#include "provider/carriers/windows/window_parameters.h"
#include "provider/support/libraries.h"

namespace krsdk::csp {
namespace {

/// What the window's callbacks give when the list cannot be walked, or has ended.
constexpr std::uint32_t kListEnded = 0x80090304;

/// The flags of the parameter that reach the enumeration.
constexpr std::uint32_t kSelectionFlags = 0x710;

/// The reader that a walk is on, as its filter last saw it.
struct WalkedReader {
  /// The module's own nickname, as the configuration knows it.
  Expected<std::string> nickname = std::string{};
  std::string connection;
};

struct Walk {
  /// What the window is given for it.
  const void* handle = new_window_handle();
  std::shared_ptr<ContainerEnumeration> enumeration;
  std::shared_ptr<WalkedReader> reader = std::make_shared<WalkedReader>();
};

/// What one call of the window shares with its callbacks. The walks that it is given are found here by their
/// handles: any other handle is refused.
struct ContainerSelection {
  // Spelt out, because clang does not yet build an aggregate from parentheses.
  ContainerSelection(Provider& provider, CRYPT_CONTAINER& container, Flags<ContainerEnumFlag> flags)
      : provider{provider}, container{container}, flags{flags} {}

  Provider& provider;
  CRYPT_CONTAINER& container;
  Flags<ContainerEnumFlag> flags;
  std::mutex mutex;
  std::map<const void*, std::unique_ptr<Walk>> walks;
};

/// Kept apart from the other windows.
WindowRegistry& open_container_selections() {
  static Immortal<WindowRegistry> registry;
  return *registry;
}

// Made at load, before any thread can fork: a child forked while another thread made it would wait for that thread
// for ever at its own first use.
[[maybe_unused]] const bool madeAtLoad = (open_container_selections(), true);

template <typename Body>
std::uint32_t selection_callback(const void* handle, Body body) {
  return with_registered<ContainerSelection>(open_container_selections(), handle, std::move(body));
}

template <std::size_t size>
void copy_bounded(char (&field)[size], std::string_view text) {
  const std::size_t length = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

/// Module names are asked with this limit.
constexpr std::size_t kReaderNameLimit = 255;

std::uint32_t selectwnd_enum_open(void* data, void** enumeration) {
  if (enumeration == nullptr) {
    return NTE_INVALID_PARAMETER;
  }
  return selection_callback(data, [enumeration](CSP_CALL_CTX& call, ContainerSelection& selection) -> Status {
    auto walk = std::make_unique<Walk>();
    const Flags<ContainerEnumFlag> flags =
        (selection.flags - ContainerEnumFlag::FullyQualified) | ContainerEnumFlag::Unique;
    const Expected<std::shared_ptr<ContainerEnumeration>> opened =
        ins_kcar_enum_containers_open(call, flags, [reader = walk->reader](const SUPSYS_CONTEXT& module) {
          // The walk takes its readers one after the other: the one seen last is the one its containers are on.
          reader->nickname = supsys_nickname(module);
          reader->connection = module.connection;
          return true;
        });
    if (opened.failed()) {
      return opened.status() == NTE_NO_MEMORY ? NTE_NO_MEMORY : Status{kListEnded};
    }
    walk->enumeration = *opened;
    *enumeration = const_cast<void*>(walk->handle);
    selection.walks.emplace(walk->handle, std::move(walk));
    return {};
  });
}

std::uint32_t selectwnd_enum_next(void* data, void* enumeration, UiContainerItem* item) {
  if (item == nullptr) {
    return NTE_INVALID_PARAMETER;
  }
  return selection_callback(data, [&](CSP_CALL_CTX& call, ContainerSelection& selection) -> Status {
    const auto found = selection.walks.find(enumeration);
    if (found == selection.walks.end()) {
      return ERROR_INVALID_PARAMETER;
    }
    *item = {};
    const Walk& walk = *found->second;
    const std::optional<ContainerEntry> entry = next_container(call, selection.container, *walk.enumeration);
    if (!entry || walk.reader->nickname.failed()) {
      return kListEnded;
    }
    copy_bounded(item->name, entry->names.container);
    copy_bounded(item->unique_name, entry->formatted_name);
    const auto limited = [](std::string_view name) { return name.substr(0, kReaderNameLimit); };
    copy_bounded(item->reader, limited(entry->names.reader));
    copy_bounded(item->nickname, limited(*walk.reader->nickname));
    copy_bounded(item->connection, limited(walk.reader->connection));
    if (selection.flags.has(ContainerEnumFlag::Information)) {
      std::ranges::copy(entry->information, item->information);
    }
    return {};
  });
}

std::uint32_t selectwnd_enum_close(void* data, void* enumeration) {
  return selection_callback(data, [enumeration](CSP_CALL_CTX& /*call*/, ContainerSelection& selection) {
    return selection.walks.erase(enumeration) == 1 ? Status{} : Status{ERROR_INVALID_PARAMETER};
  });
}

}  // namespace

Expected<std::string> kcar_select_container(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, std::uint32_t flags) {
  if (container.is_silent()) {
    return NTE_SILENT_CONTEXT;
  }
  auto* const select_container = find_function<UiSelectContainerEntry>(kUiSelectContainer);
  if (select_container == nullptr) {
    return NTE_SILENT_CONTEXT;  // Without a plug-in, nobody can be asked.
  }
  Flags<ContainerEnumFlag> selection_flags{flags & kSelectionFlags};
  selection_flags.set(ContainerEnumFlag::Machine, container.flags.has(AcquireFlag::MachineKeyset));
  auto selection = std::make_shared<ContainerSelection>(call.provider, container, selection_flags);
  void* const handle = open_container_selections().add_elem_fcd_cache(selection);
  const UiSelectContainerRequest request{
      .size = sizeof(UiSelectContainerRequest),
      .flags = selection_flags.rawValue(),
      .data = handle,
      .open = selectwnd_enum_open,
      .next = selectwnd_enum_next,
      .close = selectwnd_enum_close,
  };
  std::array<char, kUiContainerNameSize> name{};
  const Status answer{select_container(nullptr, &request, name.data())};
  // A callback that still runs may be using the context: it is waited for.
  static_cast<void>(open_container_selections().free_elem_fcd_cache(handle));
  RETURN_IF_FAILED(answer);
  return std::string{name.data(), ::strnlen(name.data(), name.size())};
}

}  // namespace krsdk::csp
