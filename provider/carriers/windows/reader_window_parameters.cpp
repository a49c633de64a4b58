#include <krsdk/csp/ui_plugin.h>

#include "provider/carriers/windows/open_windows.h"
#include "provider/carriers/windows/reader_selection.h"
#include "provider/carriers/windows/window_parameters.h"

// The parameters through which a window shown from another context drives a reader selection.

namespace krsdk::csp {

Status kcar_set_wnd_reader_info(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& container, const void* value) {
  if (!container.is_provider_wide()) {
    return NTE_BAD_DATA;
  }
  const auto& request = *static_cast<const UiReaderWindowRequest*>(value);
  WindowRecord& record = window_record(container);
  record.selection = nullptr;
  record.list = nullptr;
  record.icon.reset();
  switch (request.action) {
    case UiReaderWindowAction::ChooseSelection:
      if (!is_open_selection(request.selection)) {
        return ERROR_INVALID_PARAMETER;
      }
      record.selection = request.selection;
      return {};
    case UiReaderWindowAction::ChooseList:
      if (handle_owners().find(request.selection) == nullptr) {
        return ERROR_INVALID_PARAMETER;
      }
      record.list = request.selection;
      return {};
    case UiReaderWindowAction::FreeList: {
      void* const owner = handle_owners().find(request.selection);
      return owner != nullptr ? Status{ui_callback_list_free(owner, request.selection)}
                              : Status{ERROR_INVALID_PARAMETER};
    }
    case UiReaderWindowAction::Answer:
      return Status{ui_callback_set_answer(request.selection, request.item, request.x)};
    case UiReaderWindowAction::SetDefault: {
      if (request.item == nullptr) {
        return NTE_PROVIDER_DLL_FAIL;
      }
      void* const owner = handle_owners().find(request.item);
      return owner != nullptr ? Status{ui_callback_set_default(owner, request.item)} : Status{ERROR_INVALID_PARAMETER};
    }
    case UiReaderWindowAction::DeleteItem:
      return Status{ui_callback_delete_hselreader(request.selection, request.item)};
    case UiReaderWindowAction::ChooseIcon:
      if (!is_open_selection(request.selection)) {
        return ERROR_INVALID_PARAMETER;
      }
      record.selection = request.selection;
      record.icon = IconQuestion{request.item, request.x, request.y, request.z};
      return {};
  }
  return NTE_BAD_TYPE;
}

Status kcar_get_wnd_reader_list(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& container, OutputBuffer output,
                                std::uint32_t flags) {
  if (!container.is_provider_wide()) {
    return NTE_BAD_DATA;
  }
  const WindowRecord* record = container.window.get();
  const bool opens =
      flags == 1 && record != nullptr && record->selection != nullptr && !record->icon && record->list == nullptr;
  const bool walks = flags == 2 && record != nullptr && record->list != nullptr && record->selection == nullptr;
  if (opens) {
    RETURN_IF_FAILED(output.reserve(sizeof(void*)));
    if (output.is_size_query()) {
      return {};
    }
    void* list = nullptr;
    RETURN_IF_FAILED(Status{ui_callback_list_open(const_cast<void*>(record->selection), &list)});
    return output.write_object(list);
  }
  if (walks) {
    std::uint32_t size = static_cast<std::uint32_t>(output.room().size());
    std::uint8_t* const buffer = output.is_size_query() ? nullptr : output.room().data();
    const Status walked = with_chosen_list(*record, [&](CSP_CALL_CTX& call, SelectionRecord& selection, auto& list) {
      return list_wnd_get_next(call, selection, list, size, buffer);
    });
    if (walked.ok() || walked == ERROR_MORE_DATA) {
      output.set_length(size);
    }
    return walked;
  }
  return NTE_BAD_TYPE;
}

Status kcar_get_wnd_reader_icon(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& container, OutputBuffer output,
                                std::uint32_t flags) {
  if (!container.is_provider_wide()) {
    return NTE_BAD_DATA;
  }
  const WindowRecord* record = container.window.get();
  if (record == nullptr || !record->icon) {
    return NTE_BAD_TYPE;
  }
  std::uint32_t size = static_cast<std::uint32_t>(output.room().size());
  std::uint8_t* const buffer = output.is_size_query() ? nullptr : output.room().data();
  const Status sent =
      Status{selection_callback(record->selection, [&](CSP_CALL_CTX& /*call*/, SelectionRecord& selection) {
        return wnd_icon_transmit(selection, *record->icon, static_cast<UiIconMode>(flags), size, buffer);
      })};
  if (sent.ok() || sent == ERROR_MORE_DATA || sent == ERROR_NO_MORE_ITEMS) {
    output.set_length(size);
  }
  return sent;
}

}  // namespace krsdk::csp
