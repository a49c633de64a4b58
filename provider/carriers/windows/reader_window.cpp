#include "provider/carriers/windows/reader_window.h"

#include <array>
#include <memory>
#include <mutex>

#include <krsdk/csp/ui_plugin.h>

#include "platform/base/immortal.h"
#include "provider/carriers/container/applet_check.h"
#include "provider/carriers/container/carrier_choice.h"
#include "provider/carriers/container/carrier_layer.h"
#include "provider/carriers/container/naming.h"
#include "provider/carriers/modules/description.h"
#include "provider/carriers/modules/list.h"
#include "provider/carriers/modules/reader_list.h"
#include "provider/carriers/reader/connection.h"
#include "provider/carriers/windows/messages.h"
#include "provider/carriers/windows/open_windows.h"
#include "provider/carriers/windows/reader_selection.h"
#include "provider/carriers/windows/window_parameters.h"
#include "provider/carriers/windows/window_texts.h"
#include "provider/core/provider.h"
#include "provider/support/config.h"
#include "provider/support/error_texts.h"
#include "provider/support/libraries.h"
#include "provider/support/resources.h"
#include "provider/support/trace.h"

namespace krsdk::csp {

HandleOwners& handle_owners() {
  static Immortal<HandleOwners> owners;
  return *owners;
}

// Made at load, before any thread can fork: a child forked while another thread made it would wait for that thread
// for ever at its own first use.
[[maybe_unused]] const bool handleOwnersMadeAtLoad = (handle_owners(), true);

Bytes ReaderItem::handed_out() const {
  UiReaderInfo header{};
  header.item = const_cast<void*>(handle);
  header.icon_key_count = kUiReaderIcons;
  std::copy(icon_keys.begin(), icon_keys.end(), header.icon_keys);
  header.applet_count = errors.size();
  std::copy(errors.begin(), errors.end(), header.applet_errors);
  Bytes record(reinterpret_cast<const std::uint8_t*>(&header),
               reinterpret_cast<const std::uint8_t*>(&header) + sizeof header);
  const auto add = [&record](std::string_view text) {
    record.insert(record.end(), text.begin(), text.end());
    record.push_back(0);
  };
  add(display_name);
  add(term);
  for (std::size_t applet = 0; applet < kUiMaxApplets; ++applet) {
    add(applet < titles.size() ? titles[applet] : "");
    add(applet < texts.size() ? texts[applet] : "");
  }
  add(nickname);
  record.insert(record.end(), reinterpret_cast<const std::uint8_t*>(&icon_count),
                reinterpret_cast<const std::uint8_t*>(&icon_count) + sizeof icon_count);
  return record;
}

namespace {

/// The acquire flags that ask for a container to be made or deleted. A carrier that is only to be put back is asked for
/// without them.
constexpr Flags<AcquireFlag> kQuestionFlags{AcquireFlag::NewKeyset, AcquireFlag::DeleteKeyset};

/// What the window is told of an applet that the carrier does not have, in place of the reader's "file not found".
constexpr std::uint32_t kAppletNotFound = ERROR_INVALID_DRIVE;

constexpr std::string_view kReaderDefaultSetting = R"(\config\parameters\ReaderDefault)";

std::string icon_key(std::string_view display_name, std::size_t index) {
  std::string key{display_name};
  key.push_back('\0');
  key.push_back(static_cast<char>(index));
  return key;
}

/// Fetches the reader's icons into the selection, unless it has them all already, and gives the item their keys.
Status keep_icons(SelectionRecord& selection, const SUPSYS_CONTEXT& reader, ReaderItem& item) {
  item.icon_count = reader_has(reader, ReaderFeature::Icons) ? kUiReaderIcons : 0;
  const auto missing = [&](std::size_t index) { return !selection.icons.contains(icon_key(item.display_name, index)); };
  bool any_missing = false;
  for (std::size_t index = 0; index < kUiReaderIcons; ++index) {
    any_missing = any_missing || missing(index);
  }
  if (any_missing) {
    const Expected<std::array<Icon, kModuleIconCount>> icons = supsys_icons(reader);
    if (icons.failed()) {
      return NTE_PROVIDER_DLL_FAIL;
    }
    for (std::size_t index = 0; index < kUiReaderIcons; ++index) {
      selection.icons.try_emplace(icon_key(item.display_name, index), IconEntry{(*icons)[index]});
    }
  }
  for (std::size_t index = 0; index < kUiReaderIcons; ++index) {
    item.icon_keys[index] = &selection.icons.find(icon_key(item.display_name, index))->first;
  }
  return {};
}

/// Why an applet cannot be chosen, in the window's words: its own for a few codes, else the system's. Empty for a
/// code that has none.
std::string set_error_text(Status error) {
  constexpr std::size_t kMaxErrorText = 1024;
  std::uint32_t id = 0;
  switch (error.code()) {
    case NTE_PERM:
      id = kDeniedText;
      break;
    case READER_NOT_FORMATTED:
      id = kNotFormattedText;
      break;
    case ERROR_WRONG_DISK:
      id = kWrongCarrierText;
      break;
    default:
      return std::string{support_error_text(error.code()).value_or("").substr(0, kMaxErrorText)};
  }
  return kcar_get_export_utf8_string(id).value_or("");
}

Expected<std::unique_ptr<ReaderItem>> describe_reader(CSP_CALL_CTX& call, SelectionRecord& selection,
                                                      const SUPSYS_CONTEXT& reader) {
  ASSIGN_OR_RETURN(auto carrier, create_new_current_params(call, selection.flags, selection.request.names, reader,
                                                           selection.readers, selection.positions));
  const ReaderLoan loan{*carrier};
  auto item = std::make_unique<ReaderItem>();
  item->display_name = carrier->names().reader;
  ASSIGN_OR_RETURN(item->nickname, supsys_nickname(reader));
  item->registered_name = reader.registered_name.value_or(item->display_name);
  // What the reader calls an applet, in its own words when it has any.
  if (Expected<std::string> own = supsys_applet_term(reader); own.ok()) {
    item->term = std::move(*own);
  } else {
    ASSIGN_OR_RETURN(item->term, kcar_get_export_utf8_string(kAppletTerm));
  }
  if (carrier->reader->state != ModuleState::Connected) {
    RETURN_IF_FAILED(supsys_connect(*carrier->reader));  // A reader that cannot be reached is not listed.
  }
  const Status connected = connect_candidate(call, selection.container, *carrier, selection.flags);
  if (connected.failed()) {
    item->titles.emplace_back();
    item->texts.push_back(set_error_text(connected));
    item->errors.push_back(connected.code());
  } else {
    const std::uint32_t applets = std::min<std::uint32_t>(carrier->applet_count, kUiMaxApplets);
    bool any_selected = false;
    for (std::uint32_t applet = 0; applet < applets; ++applet) {
      // An applet that cannot be selected is still listed, untitled, with the reason.
      if (const Status selected = car_select_applet(call, selection.container, *carrier, applet); selected.failed()) {
        const Status reason = selected == ERROR_FILE_NOT_FOUND ? Status{kAppletNotFound} : selected;
        item->titles.emplace_back();
        item->texts.push_back(set_error_text(reason));
        item->errors.push_back(reason.code());
        continue;
      }
      any_selected = true;
      // What the applet is: one that keeps its files, one that computes, or one that also protects its traffic.
      const bool functional = carrier->is_functional();
      const bool secure = functional && carrier->sm_params.mode != 0;
      ASSIGN_OR_RETURN(std::string title, kcar_get_export_utf8_string(secure       ? kSecureAppletTitle
                                                                      : functional ? kFunctionalAppletTitle
                                                                                   : kClassicAppletTitle));
      if (reader_has(reader, ReaderFeature::UniqueName)) {
        if (const Expected<std::string> medium = get_unique_number(call, selection.container, *carrier);
            medium.ok() && !medium->empty()) {
          title += " (" + *medium + ")";
        }
      }
      const Status fit = check_current_applet(call, selection.container, *carrier, selection.flags, selection.request);
      std::string text = set_error_text(fit);
      if (fit.ok()) {
        const Expected<std::string> own = car_get_applet_text_info(call, selection.container, *carrier);
        ASSIGN_OR_RETURN(text, own.ok() ? own
                                        : kcar_get_export_utf8_string(secure       ? kSecureAppletText
                                                                      : functional ? kFunctionalAppletText
                                                                                   : kClassicAppletText));
      }
      item->titles.push_back(std::move(title));
      item->texts.push_back(std::move(text));
      item->errors.push_back(fit.code());
    }
    if (!any_selected) {
      return SCARD_E_READER_UNAVAILABLE;
    }
    if (const Expected<std::string> own = car_get_user_defined_name(call, selection.container, *carrier);
        own.ok() && !own->empty()) {
      item->display_name += " (" + *own + ")";
    }
  }
  RETURN_IF_FAILED(keep_icons(selection, reader, *item));
  item->carrier = std::move(carrier);
  return item;
}

Status wnd_set_reader(CSP_CALL_CTX& call, SelectionRecord& selection, ReaderItem& item, std::uint32_t applet) {
  current_params& carrier = *item.carrier;
  const ReaderLoan loan{carrier};
  // Listing the carrier's applets has left the names of the last one looked at; the answer starts from the request's,
  // with the reader's own name and carrier type, as the item did.
  carrier.change_names([&selection](CarrierNames& names) {
    CarrierNames fresh = selection.request.names;
    fresh.reader = std::move(names.reader);
    fresh.carrier_type = std::move(names.carrier_type);
    names = std::move(fresh);
  });
  RETURN_IF_FAILED(car_select_applet(call, selection.container, carrier, applet));
  RETURN_IF_FAILED(check_current_applet(call, selection.container, carrier, selection.flags, selection.request));
  selection.chosen = item.carrier;
  return {};
}

std::uint32_t ui_callback_list_next(void* handle, void* list, std::uint32_t* size, std::uint8_t* buffer) {
  if (list == nullptr || size == nullptr) {
    return NTE_INVALID_PARAMETER;
  }
  return selection_callback(handle, [&](CSP_CALL_CTX& call, SelectionRecord& selection) {
    ReaderWalk* open = find_in(selection.lists, list);
    return open != nullptr ? list_wnd_get_next(call, selection, *open, *size, buffer) : Status{ERROR_INVALID_PARAMETER};
  });
}

std::uint32_t ui_callback_icon_transmit(void* handle, const void* key, std::uint32_t kind, std::uint32_t variant,
                                        std::uint32_t max_size, std::uint32_t* size, std::uint8_t* buffer) {
  if (size == nullptr) {
    return NTE_INVALID_PARAMETER;
  }
  return selection_callback(handle, [&](CSP_CALL_CTX& /*call*/, SelectionRecord& selection) {
    return wnd_icon_transmit(selection, {key, kind, variant, max_size}, UiIconMode::Whole, *size, buffer);
  });
}

}  // namespace

std::uint32_t ui_callback_list_free(void* handle, void* list) {
  return selection_callback(handle, [list](CSP_CALL_CTX& /*call*/, SelectionRecord& selection) {
    if (selection.lists.erase(list) == 0) {
      return Status{ERROR_INVALID_PARAMETER};
    }
    handle_owners().remove(list);
    return Status{};
  });
}

std::uint32_t ui_callback_delete_hselreader(void* handle, void* item) {
  return selection_callback(handle, [item](CSP_CALL_CTX& /*call*/, SelectionRecord& selection) {
    if (selection.items.erase(item) == 0) {
      return Status{ERROR_INVALID_PARAMETER};
    }
    handle_owners().remove(item);
    return Status{};
  });
}

/// The reader becomes the one that names without a reader look on first, from the next process on.
std::uint32_t ui_callback_set_default(void* handle, void* item) {
  return selection_callback(handle, [item](CSP_CALL_CTX& /*call*/, SelectionRecord& selection) {
    const ReaderItem* chosen = find_in(selection.items, item);
    if (chosen == nullptr) {
      return Status{ERROR_INVALID_PARAMETER};
    }
    return support_registry_put_string(kReaderDefaultSetting, chosen->registered_name);
  });
}

std::uint32_t ui_callback_set_answer(void* handle, void* item, std::uint32_t applet) {
  return selection_callback(handle, [&](CSP_CALL_CTX& call, SelectionRecord& selection) {
    ReaderItem* chosen = find_in(selection.items, item);
    return chosen != nullptr ? wnd_set_reader(call, selection, *chosen, applet) : Status{ERROR_INVALID_PARAMETER};
  });
}

/// Sends the largest image of the icon that `question` names, whole or the next piece of it.
Status wnd_icon_transmit(SelectionRecord& selection, const IconQuestion& question, UiIconMode mode, std::uint32_t& size,
                         std::uint8_t* buffer) {
  if (mode != UiIconMode::Whole && mode != UiIconMode::Pieces) {
    return ERROR_INVALID_PARAMETER;
  }
  const auto entry =
      std::ranges::find_if(selection.icons, [&question](const auto& icon) { return &icon.first == question.key; });
  if (entry == selection.icons.end()) {
    return ERROR_INVALID_PARAMETER;
  }
  const IconImage* best = nullptr;
  for (const IconImage& image : entry->second.icon) {
    if (image.kind == question.kind && image.variant == question.variant && image.bytes.size() <= question.max_size &&
        (best == nullptr || image.bytes.size() > best->bytes.size())) {
      best = &image;
    }
  }
  if (best == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  const ByteView image = best->bytes;
  std::size_t& position = entry->second.position;
  if (mode == UiIconMode::Whole) {
    position = 0;
  } else if (position >= image.size()) {
    size = static_cast<std::uint32_t>(image.size());
    return ERROR_NO_MORE_ITEMS;
  }
  const ByteView piece = mode == UiIconMode::Whole
                             ? image
                             : image.subspan(position, std::min<std::size_t>(kUiIconPiece, image.size() - position));
  const std::uint32_t room = std::exchange(size, static_cast<std::uint32_t>(piece.size()));
  if (buffer == nullptr) {
    return {};
  }
  if (room < piece.size()) {
    return ERROR_MORE_DATA;
  }
  std::ranges::copy(piece, buffer);
  if (mode == UiIconMode::Pieces) {
    position += piece.size();
  }
  if (piece.empty()) {
    trace_warning("empty out_size with ERROR_SUCESS!");
  }
  return {};
}

Status list_wnd_get_next(CSP_CALL_CTX& call, SelectionRecord& selection, ReaderWalk& list, std::uint32_t& size,
                         std::uint8_t* buffer) {
  if (buffer != nullptr) {
    if (!list.current) {
      return NTE_BAD_DATA;
    }
    const Bytes record = list.current->handed_out();
    const std::uint32_t room = std::exchange(size, static_cast<std::uint32_t>(record.size()));
    if (room < record.size()) {
      return ERROR_MORE_DATA;
    }
    std::copy(record.begin(), record.end(), buffer);
    // The window holds the item now, until it answers with it or deletes it.
    const void* const item = list.current->handle;
    selection.items.emplace(item, std::move(list.current));
    handle_owners().add(item, selection.handle);
    return {};
  }
  list.current.reset();
  while (true) {
    ASSIGN_OR_RETURN(const ModuleContext reader, supsys_find_next(list.find));
    Expected<std::unique_ptr<ReaderItem>> item = describe_reader(call, selection, *reader);
    if (item.ok()) {
      list.current = *std::move(item);
      size = static_cast<std::uint32_t>(list.current->handed_out().size());
      return {};
    }
  }
}

std::uint32_t ui_callback_list_open(void* handle, void** list) {
  if (list == nullptr) {
    return NTE_INVALID_PARAMETER;
  }
  return selection_callback(handle, [list](CSP_CALL_CTX& call, SelectionRecord& selection) {
    // A window that stays open sees the readers that are plugged in meanwhile.
    RETURN_IF_FAILED(carrier_layer(call).reader_lists.kcar_refresh_rdr_list(*selection.readers));
    const SearchPattern& request = selection.request;
    auto opened = std::make_unique<ReaderWalk>(ReaderWalk{
        supsys_find_open(*selection.readers->registry,
                         [&request](const SUPSYS_CONTEXT& reader) { return does_rdr_match(request, reader); }),
        nullptr});
    *list = const_cast<void*>(opened->handle);
    handle_owners().add(opened->handle, selection.handle);
    selection.lists.emplace(opened->handle, std::move(opened));
    return Status{};
  });
}

WindowRegistry& open_selections() {
  static Immortal<WindowRegistry> registry;
  return *registry;
}

// Made at load, before any thread can fork: a child forked while another thread made it would wait for that thread
// for ever at its own first use.
[[maybe_unused]] const bool openSelectionsMadeAtLoad = (open_selections(), true);

Expected<std::shared_ptr<current_params>> select_reader_from_wnd(CSP_CALL_CTX& call, CRYPT_CONTAINER& container,
                                                                 Flags<AcquireFlag> flags, const SearchPattern& pattern,
                                                                 const ReaderListRef& readers,
                                                                 AuthPositions positions) {
  if (container.is_silent()) {
    return NTE_SILENT_CONTEXT;
  }
  auto* const select_reader = find_function<UiSelectReaderEntry>(kUiSelectReader);
  if (select_reader == nullptr) {
    return NTE_SILENT_CONTEXT;  // Without a plug-in, nobody can be asked.
  }
  const Expected<std::string> title = get_full_title(kSelectionTitle);
  if (title.failed()) {
    return NTE_PROVIDER_DLL_FAIL;
  }
  const bool creates = flags.has(AcquireFlag::NewKeyset);
  const bool deletes = flags.has(AcquireFlag::DeleteKeyset);
  ASSIGN_OR_RETURN(const std::string insert, kcar_get_export_utf8_string(creates   ? kCreateText
                                                                         : deletes ? kDeleteText
                                                                                   : kInsertText));
  ASSIGN_OR_RETURN(const std::string medium_text, kcar_get_export_utf8_string(creates   ? kCreateMediumText
                                                                              : deletes ? kDeleteMediumText
                                                                                        : kInsertMediumText));
  const std::string& name = pattern.names.container;
  const std::string& medium = pattern.names.media_unique;
  const std::string text = insert + name;
  const std::string second_text = include_strings_to_string(medium_text, medium, medium.empty() ? "" : " ") + name;

  auto selection = std::make_shared<SelectionRecord>(call.provider, container, flags, pattern, readers, positions);
  void* const handle = open_selections().add_elem_fcd_cache(selection);
  selection->handle = handle;
  const UiSelectReaderRequest request{
      .owner = nullptr,
      .language = support_wnd_language_get(),
      .reserved1 = 0,
      .flags = selection->flags.rawValue(),
      .title = title->c_str(),
      .text = text.c_str(),
      .second_text = second_text.c_str(),
      .default_reader = pattern.default_reader.empty() ? nullptr : pattern.default_reader.c_str(),
      .list_open = ui_callback_list_open,
      .list_next = ui_callback_list_next,
      .list_free = ui_callback_list_free,
      .delete_item = ui_callback_delete_hselreader,
      .set_answer = ui_callback_set_answer,
      .set_default = ui_callback_set_default,
      .icon_transmit = ui_callback_icon_transmit,
  };
  const Status answer{select_reader(handle, &request)};
  // A callback that still runs may be using the context and the readers: it is waited for.
  static_cast<void>(open_selections().free_elem_fcd_cache(handle));
  handle_owners().remove_all_of(handle);
  RETURN_IF_FAILED(answer);
  const std::scoped_lock lock{selection->mutex};
  if (!selection->chosen) {
    return SCARD_W_CANCELLED_BY_USER;  // The window claimed success without a reader having been chosen.
  }
  return selection->chosen;
}

Status wnd_ask_insert_current_reader(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  if (container.is_silent()) {
    return NTE_SILENT_CONTEXT;
  }
  if (carrier.is_new()) {
    return SCARD_W_REMOVED_CARD;
  }
  const SearchPattern pattern{.names = carrier.copy_names(),
                              .default_reader = call.provider.reader_default.value_or("")};
  ASSIGN_OR_RETURN(const std::shared_ptr<current_params> chosen,
                   select_reader_from_wnd(call, container, container.flags - kQuestionFlags, pattern,
                                          carrier.reader_list, carrier.positions));
  move_reader_context(carrier, *chosen);
  return {};
}

}  // namespace krsdk::csp
