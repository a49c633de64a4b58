#include "provider/carriers/windows/messages.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/base/immortal.h"
#include "provider/carriers/container/current_params.h"
#include "provider/carriers/container/window_registry.h"
#include "provider/carriers/windows/questions.h"
#include "provider/carriers/windows/reader_message.h"
#include "provider/carriers/windows/window_parameters.h"
#include "provider/carriers/windows/window_texts.h"
#include "provider/support/libraries.h"
#include "provider/support/resources.h"

namespace krsdk::csp {
namespace {

constexpr auto kTexts = std::to_array<CatalogueText>({
    {kReadQuestion, "A protected key is about to be read from the key container. Allow it?"},
    {kWriteQuestion, "A protected key is about to be written to the key container. Allow it?"},
    {kTitleSuffix, "Key carrier"},
    // The PIN window. The first "%s" is where the host is named, the second the credential.
    {kTriesLabel, "Tries left:"},
    {kContainerTerm, "PIN"},
    {kCarrierPinTerm, "carrier PIN"},
    {kPukTerm, "PUK"},
    {kProvedContainerTerm, "password"},
    {kProvedCarrierPinTerm, "carrier password"},
    {kProvedPukTerm, "unblocking password"},
    {kSoftwareContainerTerm, "password"},
    {kSoftwareCarrierPinTerm, "carrier PIN"},
    {kSoftwarePukTerm, "PUK"},
    {kReaderLabel, "Reader:"},
    {kContainerLabel, "Key container:"},
    {kPinTitle, "PIN"},
    {kPinPrompt, "Enter the PIN of the carrier."},
    {kContainerPasswordPrompt, "Enter the password of the key container."},
    {kPinLabel, "PIN:"},
    {kSoftwarePasswordLabel, "Password:"},
    {kContainerPinLabel, "PIN of the container:"},
    {kUnblockingText, "%s asks for the %s that unblocks the carrier."},
    {kUnblockAndChangeText, "%s asks for the %s, to unblock the carrier and give it a new PIN."},
    {kUnblockContainerText, "%s asks for the %s, to unblock the key container and give it a new password."},
    {kSoftwareCodeText, "%s asks for the %s of the key container."},
    {kCodeText, "%s asks for the %s of the carrier."},
    {kChangeAfterUnblockingText, "%s asks for the %s, without which the carrier takes no new PIN."},
    {kMediaLabel, "Carrier:"},
    {kNoMediaName, "(unnamed)"},
    {kKeepLabel, "Remember it"},
    {kPinField, "PIN"},
    {kNewPinField, "New PIN"},
    {kConfirmPinField, "Confirm the new PIN"},
    {kPasswordField, "Password"},
    {kConfirmPasswordField, "Confirm the password"},
    // Why a reader's applet cannot be chosen in the reader-selection window.
    {kWrongCarrierText, "This is not the carrier that is wanted."},
    {kDeniedText, "Access to this carrier is denied."},
    {kNotFormattedText, "This carrier has not been formatted."},
    {kClassicAppletText, "Keys are kept in files on this carrier."},
    {kFunctionalAppletText, "This carrier keeps its keys and signs itself."},
    {kSecureAppletText, "This carrier keeps its keys, signs itself and speaks only over a protected channel."},
    {kClassicAppletTitle, "Key carrier"},
    {kFunctionalAppletTitle, "Functional key carrier"},
    {kSecureAppletTitle, "Functional key carrier with a protected channel"},
    {kCreateText, "Choose the carrier for the new key container "},
    {kDeleteText, "Choose the carrier of the key container to be deleted: "},
    {kInsertText, "Insert the carrier of the key container "},
    {kCreateMediumText, "Choose the carrier %s%sfor the new key container "},
    {kDeleteMediumText, "Choose the carrier %s%sof the key container to be deleted: "},
    {kInsertMediumText, "Insert the carrier %s%sof the key container "},
    {kAppletTerm, "applet"},
    {kSelectionTitle, "Choose a carrier"},
    {kSignTitle, "Confirm the signature"},
    {kPinAndSignTitle, "PIN and signature"},
    {kFormatQuestion, ": the carrier in this reader is to be formatted, and everything on it will be lost. Go on?"},
    {kDeletePartsQuestion, "The parts of the split key are no longer needed. Delete them from their carriers?"},
    {kDowngradeQuestion, "The key container is to be written at a lower security level. Allow it?"},
    {kUnknownFormatQuestion, "The document to be signed cannot be shown. Sign it all the same?"},
    {kExpiringPasswordQuestion, "The password of the carrier can be used only a few more times. Change it now?"},
    {kMessageTitle, "Message"},
    {kAutoFormatWarningText, kAutoFormatWarning},
    {kKeyExpiresText, "The key of this container may be used until %s only. Have a new one made in good time."},
});

constexpr Catalogue kCatalogue{.texts = kTexts, .company = {}, .icons = {}, .file = "libcsp.cat"};

/// How often a message that may close by itself asks its reader, and the polling thread its condition.
constexpr std::chrono::milliseconds kAutoMessagePeriod{500};

constexpr std::uint32_t kMessageTypeMask = 0xFFFF;

bool is_message_type(std::uint32_t type) {
  return type >= static_cast<std::uint32_t>(UiMessageType::Information) &&
         type <= static_cast<std::uint32_t>(UiMessageType::Question);
}

/// What the window of a message that may close by itself, its polling thread and the plug-in's wait share.
struct AutoMessage {
  // Spelt out, because clang does not yet build an aggregate from parentheses.
  AutoMessage(current_params& carrier, std::uint32_t count, std::chrono::milliseconds period)
      : carrier{carrier}, count{count}, period{period} {}

  current_params& carrier;
  const std::uint32_t count;
  const std::chrono::milliseconds period;
  std::mutex mutex;
  std::condition_variable changed;
  bool shown = true;

  /// Counts down the periods of one wait; a count without limit never runs out.
  bool take_period(std::uint32_t& remaining) const {
    if (remaining == 0) {
      return false;
    }
    if (remaining != kUiWaitWithoutLimit) {
      --remaining;
    }
    return true;
  }

  /// Polls the reader's condition until it is met, the window has gone, or the count has run out.
  void poll(const CarrierMessage& message) {
    std::uint32_t remaining = count;
    std::unique_lock lock{mutex};
    while (shown && take_period(remaining)) {
      lock.unlock();
      const bool met = message.should_close(message.close_data) != 0;
      lock.lock();
      if (met) {
        bool open = false;
        carrier.close_message_window.compare_exchange_strong(open, true);
        changed.notify_all();
        return;
      }
      changed.wait_for(lock, period, [&] { return !shown; });
    }
  }

  /// The plug-in's wait: 0 once the condition is met or the window has gone.
  std::uint32_t wait() {
    std::uint32_t remaining = count;
    std::unique_lock lock{mutex};
    while (shown) {
      bool met = true;
      if (carrier.close_message_window.compare_exchange_strong(met, false)) {
        return ERROR_SUCCESS;
      }
      if (!take_period(remaining)) {
        return SCARD_W_CANCELLED_BY_USER;
      }
      changed.wait_for(lock, period, [&] { return !shown || carrier.close_message_window.load(); });
    }
    return ERROR_SUCCESS;
  }

  void close() {
    const std::scoped_lock lock{mutex};
    shown = false;
    changed.notify_all();
  }
};

/// The messages that may close by themselves and are being shown. The plug-in's wait brings the handle of one.
WindowRegistry& open_messages() {
  static Immortal<WindowRegistry> registry;
  return *registry;
}

// Made at load, before any thread can fork: a child forked while another thread made it would wait for that thread
// for ever at its own first use.
[[maybe_unused]] const bool madeAtLoad = (open_messages(), true);

/// `ERROR_INVALID_PARAMETER` once the message has gone, or for a handle that never was one.
std::uint32_t ui_message_event_same_process(void* data) {
  const std::shared_ptr<void> used = open_messages().use(data);
  return used ? static_cast<AutoMessage*>(used.get())->wait() : ERROR_INVALID_PARAMETER;
}

Status show_message(const UiMessage& message) {
  auto* const display = find_function<UiDisplayMessageExEntry>(kUiDisplayMessageEx);
  return display != nullptr ? Status{display(&message)} : Status{NTE_SILENT_CONTEXT};
}

Status show_auto_message(current_params& carrier, UiMessage message, const CarrierMessage& reader_message) {
  auto* const display = find_function<UiDisplayMessageAutoEntry>(kUiDisplayMessageAuto);
  if (display == nullptr) {
    return NTE_SILENT_CONTEXT;
  }
  const auto shared = std::make_shared<AutoMessage>(carrier, kUiWaitWithoutLimit, kAutoMessagePeriod);
  std::jthread polling;
  try {
    polling = std::jthread{[shared, &reader_message] { shared->poll(reader_message); }};
  } catch (const std::system_error&) {
    return NTE_FAIL;
  }
  void* const handle = open_messages().add_elem_fcd_cache(shared);
  message.wait = {ui_message_event_same_process, handle, shared->count,
                  static_cast<std::uint32_t>(kAutoMessagePeriod.count())};
  const Status answer{display(&carrier, &message)};
  shared->close();
  // A wait that is still running has been told that the message is gone; one that comes later finds none.
  static_cast<void>(open_messages().free_elem_fcd_cache(handle));
  return answer;
}

/// A question whose text is `id`; `NTE_SILENT_CONTEXT` where it cannot be asked.
Status ask(const CRYPT_CONTAINER& container, std::uint32_t id, UiMessageType type = UiMessageType::Question) {
  ASSIGN_OR_RETURN(const std::string text, kcar_get_export_utf8_string(id));
  return carrier_wnd_warning_ex(container, text, type);
}

bool agreed(const CRYPT_CONTAINER& container, std::uint32_t id, UiMessageType type = UiMessageType::Question) {
  return ask(container, id, type).ok();
}

}  // namespace

Expected<std::string> kcar_get_export_utf8_string(std::uint32_t id) {
  // The provider's texts are in UTF-8, which is also the current encoding: they need no conversion.
  const Expected<std::string_view> text = support_resource_string(kCatalogue, id);
  return text.ok() ? Expected<std::string>{std::string{*text}} : NTE_BAD_KEY_STATE;
}

Expected<std::string> get_full_title(std::uint32_t id) {
  const Expected<std::string> first = kcar_get_export_utf8_string(id);
  const Expected<std::string> second = kcar_get_export_utf8_string(kTitleSuffix);
  if (first.failed() || second.failed()) {
    return NTE_FAIL;
  }
  return *first + " - " + *second;
}

std::string include_strings_to_string(std::string_view message, std::string_view host, std::string_view term) {
  constexpr std::string_view kPlace = "%s";
  const std::array<std::string_view, 2> fillings{host, term};
  std::string filled;
  std::size_t next = 0;
  for (std::size_t place = message.find(kPlace); place != std::string_view::npos && next < fillings.size();
       place = message.find(kPlace)) {
    filled.append(message.substr(0, place)).append(fillings[next++]);
    message.remove_prefix(place + kPlace.size());
  }
  return filled.append(message);
}

Status carrier_wnd_warning_ex(const CRYPT_CONTAINER& container, std::string_view text, UiMessageType type) {
  if (container.is_silent()) {
    return NTE_SILENT_CONTEXT;
  }
  const Expected<std::string> title = get_full_title(kMessageTitle);
  if (title.failed()) {
    return NTE_PROVIDER_DLL_FAIL;
  }
  const std::string shown{text};
  return show_message({.owner = nullptr,
                       .language = support_wnd_language_get(),
                       .type = type,
                       .title = title->c_str(),
                       .text = shown.c_str(),
                       .wait = {}});
}

Status carrier_wnd_read(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& container) { return ask(container, kReadQuestion); }

Status carrier_wnd_write(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& container) { return ask(container, kWriteQuestion); }

Status downgrade_secure_level_wnd(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& container) {
  return ask(container, kDowngradeQuestion);
}

Status ask_carrier_format(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& container, std::string_view reader) {
  ASSIGN_OR_RETURN(const std::string question, kcar_get_export_utf8_string(kFormatQuestion));
  // The question follows the name as it stands: how they are joined is the text's own.
  return carrier_wnd_warning_ex(container, std::string{reader} + question, UiMessageType::Question);
}

Status ask_unknown_format(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& container) {
  return ask(container, kUnknownFormatQuestion);
}

bool carrier_delete_parts(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& container) {
  return agreed(container, kDeletePartsQuestion);
}

bool change_expiring_sespake_password(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& container) {
  return agreed(container, kExpiringPasswordQuestion);
}

bool auto_format_warning(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& container) {
  return agreed(container, kAutoFormatWarningText, UiMessageType::Information);
}

void key_expiry_notice(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& container, std::string_view end) {
  const Expected<std::string> text = kcar_get_export_utf8_string(kKeyExpiresText);
  if (text.ok()) {
    // A notice, not a question: whatever the window answers, the key is used.
    static_cast<void>(
        carrier_wnd_warning_ex(container, include_strings_to_string(*text, end, {}), UiMessageType::Information));
  }
}

Status Carrier_ShowMessage(const CallerRecord& caller, const CarrierMessage& message) {
  const std::uint32_t type = message.type & kMessageTypeMask;
  if (message.text == nullptr || !is_message_type(type)) {
    return ERROR_INVALID_PARAMETER;
  }
  if (caller.container != nullptr && caller.container->is_silent()) {
    return NTE_SILENT_CONTEXT;
  }
  const Expected<std::string> title = get_full_title(kMessageTitle);
  if (title.failed()) {
    return NTE_PROVIDER_DLL_FAIL;
  }
  const UiMessage record{.owner = caller.parent_window,
                         .language = support_wnd_language_get(),
                         .type = static_cast<UiMessageType>(type),
                         .title = title->c_str(),
                         .text = message.text,
                         .wait = {}};
  if (message.should_close != nullptr && message.close_data != nullptr && caller.carrier != nullptr) {
    return show_auto_message(*caller.carrier, record, message);
  }
  return show_message(record);
}

Expected<std::uint32_t> kcar_should_close_autownd(CRYPT_CONTAINER& container) {
  if (!container.carrier) {
    return NTE_BAD_DATA;
  }
  return container.carrier->close_message_window.exchange(false) ? 1U : 0U;
}

}  // namespace krsdk::csp
