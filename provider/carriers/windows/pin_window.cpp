#include <algorithm>
#include <array>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include <krsdk/csp/ui_plugin.h>

#include "platform/base/immortal.h"
#include "provider/carriers/container/current_params.h"
#include "provider/carriers/pins/authentication.h"
#include "provider/carriers/pins/password_change.h"
#include "provider/carriers/pins/presentation.h"
#include "provider/carriers/reader/connection.h"
#include "provider/carriers/reader/login.h"
#include "provider/carriers/windows/credential_state.h"
#include "provider/carriers/windows/messages.h"
#include "provider/carriers/windows/open_windows.h"
#include "provider/carriers/windows/password_windows.h"
#include "provider/carriers/windows/window_parameters.h"
#include "provider/carriers/windows/window_texts.h"
#include "provider/support/libraries.h"
#include "provider/support/resources.h"

namespace krsdk::csp {

WindowRegistry& open_windows() {
  static Immortal<WindowRegistry> registry;
  return *registry;
}

// Made at load, before any thread can fork: a child forked while another thread made it would wait for that thread
// for ever at its own first use.
[[maybe_unused]] const bool madeAtLoad = (open_windows(), true);

WindowRecord& window_record(CRYPT_CONTAINER& container) {
  if (!container.window) {
    container.window = std::make_shared<WindowRecord>();
  }
  return *container.window;
}

namespace {

static_assert(offsetof(UiPinWindowConfig, title) == 32 && offsetof(UiPinWindowConfig, code) == 144 &&
              offsetof(UiPinWindowConfig, min_length) == 176 && offsetof(UiPinWindowConfig, unblocking_code) == 200 &&
              offsetof(UiPinWindowConfig, unblocking_min_length) == 232 && offsetof(UiPinWindowConfig, fields) == 256 &&
              offsetof(UiPinWindowConfig, unblocking_fields) == 384 &&
              offsetof(UiPinWindowConfig, get_auth_info) == 464);
static_assert(sizeof(UiCredentialState) == 56 && offsetof(UiPinAnswer, text) == 16 &&
              offsetof(UiPinAnswer, options) == 24);

constexpr std::uint32_t kFirstCode = 0x10;
constexpr std::uint32_t kEndOfCodes = 0x60;

constexpr std::uint32_t kTitleOfMode[] = {kSignTitle, kPinTitle, kPinAndSignTitle};

/// What the plug-in's callbacks reach through the handle that they are given.
struct WindowContext {
  // Spelt out, because clang does not yet build an aggregate from parentheses.
  WindowContext(Provider& provider, CRYPT_CONTAINER& container, current_params& carrier, UiPinWindowKind kind,
                AuthCode code, AuthCode unblocking_code, std::uint8_t options)
      : provider{provider},
        container{container},
        carrier{carrier},
        kind{kind},
        code{std::move(code)},
        unblocking_code{std::move(unblocking_code)},
        options{options} {}

  Provider& provider;
  CRYPT_CONTAINER& container;
  current_params& carrier;
  UiPinWindowKind kind;
  AuthCode code;
  AuthCode unblocking_code;
  std::uint8_t options;
  std::mutex mutex;
  /// What became of the new protections that the window delivered: none yet, the last refusal, or a change.
  std::optional<Status> change;
};

/// The texts of one configuration, which live as long as it.
class WindowTexts {
 public:
  Expected<const char*> text(std::uint32_t id) {
    ASSIGN_OR_RETURN(std::string text, kcar_get_export_utf8_string(id));
    return keep(std::move(text));
  }
  const char* keep(std::string text) { return texts_.emplace_back(std::move(text)).c_str(); }

 private:
  std::deque<std::string> texts_;
};

bool is_of_main_kind(const current_params& carrier, AuthCode code) { return code.kind() == carrier.auth.main_kind(); }

/// What the window learns of its credentials. One that needs no PIN after all, since a kept or saved one does, is not
/// asked for.
Status wnd_get_auth_info(CSP_CALL_CTX& call, WindowContext& window, UiCredentialState& state) {
  Status result =
      read_credential_state(call, window.container, window.carrier, window.code, window.unblocking_code, state);
  if (result.ok() && (state.flags & (kUiCredentialNeeded | kUiCredentialBlocked)) == kUiCredentialNeeded) {
    const Expected<bool> authenticated = AutoAuth(call, window.container, window.carrier, window.code.kind());
    if (authenticated.ok() && *authenticated) {
      state.flags &= ~kUiCredentialNeeded;
    }
    result = authenticated.status();
  }
  // The window can do nothing with these but start again.
  return result == SCARD_W_CARD_NOT_AUTHENTICATED || result == SCARD_W_CHV_BLOCKED ? Status{ERROR_INVALID_STATE}
                                                                                   : result;
}

/// What the window must ask for, given the state of the credentials: a blocked PIN is unblocked first, and a PIN that
/// is not known yet is asked along with the new one.
Status adjust_window_kind(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthCode code,
                          AuthCode unblocking, UiPinWindowConfig& config) {
  constexpr std::uint8_t kMayAskCurrent = 0x1;
  constexpr std::uint8_t kMayAskUnblocking = 0x2;
  if (code.method() == AuthMethod::Self) {
    return {};
  }
  UiCredentialState state{};
  RETURN_IF_FAILED(read_credential_state(call, container, carrier, code, unblocking, state));
  const bool asks_pin = config.kind == UiPinWindowKind::Current || config.kind == UiPinWindowKind::New;
  if ((state.flags & kUiCredentialBlocked) != 0 && asks_pin) {
    if ((config.options & kMayAskUnblocking) == 0) {
      return SCARD_W_CHV_BLOCKED;
    }
    config.kind = UiPinWindowKind::UnblockAndNew;
  } else if ((state.flags & kUiUnblockingBlocked) != 0 && config.kind == UiPinWindowKind::UnblockAndNew) {
    return SCARD_W_CHV_BLOCKED;
  } else if (config.kind == UiPinWindowKind::New && carrier.auth.flags.has(AuthFlag::ChangeNeedsUnblockingCredential) &&
             is_of_main_kind(carrier, code)) {
    if ((config.options & kMayAskUnblocking) == 0) {
      return SCARD_W_CARD_NOT_AUTHENTICATED;
    }
    if ((state.flags & kUiUnblockingNeeded) != 0) {
      config.kind = UiPinWindowKind::UnblockAndNew;
    }
  } else if (config.kind == UiPinWindowKind::New && (state.flags & kUiCredentialNeeded) != 0 &&
             !carrier.state.has(CarrierState::FreshFolder)) {
    if ((config.options & kMayAskCurrent) == 0) {
      return SCARD_W_CARD_NOT_AUTHENTICATED;
    }
    config.kind = UiPinWindowKind::CurrentAndNew;
  }
  return {};
}

Status wnd_set_password(CSP_CALL_CTX& call, WindowContext& window, const UiPinAnswer& answer) {
  current_params& carrier = window.carrier;
  const AuthCode code{answer.code};
  if (answer.code < kFirstCode || answer.code >= kEndOfCodes || !carrier.auth.has(code.kind()) ||
      (answer.text == nullptr && answer.length != 0)) {
    return ERROR_INVALID_PARAMETER;
  }
  const std::string_view text{answer.text != nullptr ? answer.text : "", answer.length};
  ASSIGN_OR_RETURN(PasswordRecord password, CreateNewPassword(carrier, code.kind(), text));
  Flags<Presentation> mode = kCheckAndKeep;
  mode.set(Presentation::KeepInProvider, (answer.options & kUiKeepInProvider) != 0);
  mode.set(Presentation::Save, (answer.options & kUiSaveAsDefault) != 0);
  const Status shown = ShowPassword(call, window.container, carrier, std::move(password), mode);
  if (shown.ok() && code.kind() == window.code.kind()) {
    RETURN_IF_FAILED(perform_post_action(call, window.container, carrier));
  }
  if (shown.ok() && (answer.options & kUiSaveAsDefault) == 0) {
    static_cast<void>(car_passwd_default_clear(call, window.container, carrier, code.kind()));
  }
  // The carrier wants another login first. The window can only unblock, or else begin again.
  const AuthKind demanded = requested_login(shown.code());
  if (demanded == AuthKind::None) {
    return shown;
  }
  return code.kind() == window.code.kind() && demanded == window.unblocking_code.kind() ? SCARD_W_CHV_BLOCKED
                                                                                        : ERROR_INVALID_STATE;
}

/// The current credential, as the window gives it: its code, three bytes, its text and a zero.
Expected<std::optional<OfferedCredential>> current_credential(const current_params& carrier,
                                                              const UiProtectionAnswer& answer) {
  constexpr std::size_t kTextOffset = 4;
  if (answer.current == nullptr) {
    return answer.current_length == 0 ? Expected<std::optional<OfferedCredential>>{std::nullopt}
                                      : ERROR_INVALID_PARAMETER;
  }
  const ByteView block{answer.current, answer.current_length};
  if (block.size() <= kTextOffset || block.back() != 0 ||
      std::find(block.begin() + kTextOffset, block.end() - 1, 0) != block.end() - 1 || block.front() >= kEndOfCodes ||
      !carrier.auth.has(AuthCode{block.front()}.kind())) {
    return ERROR_INVALID_PARAMETER;
  }
  const ByteView text = block.subspan(kTextOffset, block.size() - kTextOffset - 1);
  return std::optional{
      OfferedCredential{AuthCode{block.front()}.kind(), {reinterpret_cast<const char*>(text.data()), text.size()}}};
}

Status change_protection(CSP_CALL_CTX& call, WindowContext& window, const UiProtectionAnswer& answer) {
  current_params& carrier = window.carrier;
  const AuthCode code{answer.code};
  if (!carrier.auth.has(code.kind()) || (answer.text == nullptr && answer.length != 0)) {
    return ERROR_INVALID_PARAMETER;
  }
  ASSIGN_OR_RETURN(const std::optional<OfferedCredential> current, current_credential(carrier, answer));
  if (code.method() == AuthMethod::Self ||
      (code.kind() != AuthKind::Container && code.method() == AuthMethod::Software)) {
    return ERROR_INVALID_PARAMETER;
  }
  const std::string_view text{answer.text != nullptr ? answer.text : "", answer.length};
  if (!text.empty()) {
    RETURN_IF_FAILED(password_filter(carrier.layer, text));
  }
  const Status changed = change_main_password(call, window.container, carrier, current, code.kind(), text);
  // The carrier wants another login first: the window's own credential, the one that unblocks it, or one that the
  // window knows nothing of.
  const AuthKind demanded = requested_login(changed.code());
  if (demanded == AuthKind::None) {
    return changed;
  }
  if (demanded == window.code.kind()) {
    return SCARD_W_CARD_NOT_AUTHENTICATED;
  }
  return demanded == window.unblocking_code.kind() ? SCARD_W_CHV_BLOCKED : ERROR_INVALID_STATE;
}

Status wnd_set_container(CSP_CALL_CTX& call, WindowContext& window, const UiProtectionAnswer& answer) {
  const Status changed = change_protection(call, window, answer);
  if (!window.change || window.change->failed()) {
    window.change = changed;  // A change that has been made stands.
  }
  return changed;
}

/// Runs a callback of the window with `handle`, with a call context of its own.
template <typename Answer, Status (&body)(CSP_CALL_CTX&, WindowContext&, Answer&)>
std::uint32_t window_callback(void* handle, Answer* answer) {
  if (handle == nullptr) {
    return NTE_BAD_UID;
  }
  const std::shared_ptr<void> used = open_windows().use(handle);
  if (!used) {
    return ERROR_INVALID_PARAMETER;  // A window that has closed, or never was.
  }
  if (answer == nullptr) {
    return NTE_INVALID_PARAMETER;
  }
  auto& window = *static_cast<WindowContext*>(used.get());
  const std::scoped_lock lock{window.mutex};
  if (!window.carrier.window_pending) {
    return ERROR_INVALID_PARAMETER;
  }
  CSP_CALL_CTX call{window.provider};
  const ReaderLoan loan{window.carrier};
  return body(call, window, *answer).code();
}

/// The fields that a credential takes: its text, and for a carrier's PIN the new one and its confirmation.
Status fill_credential(WindowTexts& texts, const current_params& carrier, AuthCode code, bool is_unblocking,
                       UiPinField (&fields)[5], std::uint16_t& min_length, std::uint16_t& max_length) {
  const CredentialParams& params = carrier.auth.credentials[code.kind()];
  min_length = static_cast<std::uint16_t>(params.min_length);
  max_length = static_cast<std::uint16_t>(params.max_length);
  const bool presented = code.method() == AuthMethod::Simple || code.method() == AuthMethod::Sespake;
  const std::array<bool, 5> on{
      true,
      !is_unblocking && code != kSoftwarePassword,
      is_unblocking || presented,
      code.method() == AuthMethod::Sespake,
      code.method() == AuthMethod::Sespake,
  };
  for (std::size_t field = 0; field < on.size(); ++field) {
    if (on[field]) {
      ASSIGN_OR_RETURN(fields[field].label, texts.text(kFieldLabels + static_cast<std::uint32_t>(field)));
      fields[field].on = 1;
    }
  }
  return {};
}

/// What the window shows. Texts that the catalogue lacks fail it with `NTE_PROVIDER_DLL_FAIL`.
Status create_window_info(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, WindowTexts& texts,
                          const PasswordWindow& request, AuthCode unblocking, UiPinWindowConfig& config) {
  const bool is_container_password = request.code.kind() == AuthKind::Container;
  const bool software = carrier.is_software();
  config.language = support_wnd_language_get();
  config.kind = static_cast<UiPinWindowKind>(request.kind);
  switch (request.kind) {
    case PasswordWindowKind::Current:
    case PasswordWindowKind::New:
      config.options = static_cast<std::uint8_t>((unblocking ? 0x2 : 0) | (request.ask_current ? 0x1 : 0));
      break;
    case PasswordWindowKind::UnblockAndNew:
      config.options = 0x2;
      break;
    case PasswordWindowKind::CurrentAndNew:
      config.options = static_cast<std::uint8_t>(0x1 | (unblocking ? 0x2 : 0));
      break;
  }
  config.keep_options = static_cast<std::uint8_t>(0x1 | (carrier.no_stored_passwords ? 0 : 0x2));
  const bool may_save =
      request.code.kind() != carrier.auth.unblocking_kind() && !carrier.no_saving && !carrier.no_stored_passwords;
  config.save_options = may_save ? 0x3 : 0;

  const auto title = get_full_title(kTitleOfMode[static_cast<int>(request.mode)]);
  if (title.failed()) {
    return NTE_PROVIDER_DLL_FAIL;
  }
  config.title = texts.keep(*title);
  const auto text = [&](std::uint32_t id, const char*& field) -> Status {
    const Expected<const char*> found = texts.text(id);
    if (found.failed()) {
      return NTE_PROVIDER_DLL_FAIL;
    }
    field = *found;
    return {};
  };
  RETURN_IF_FAILED(text(is_container_password ? kContainerPasswordPrompt : kPinPrompt, config.prompt));
  RETURN_IF_FAILED(text(!is_container_password ? kPinLabel
                        : software             ? kSoftwarePasswordLabel
                                               : kContainerPinLabel,
                        config.credential_label));
  const CarrierNames& names = carrier.names();
  ASSIGN_OR_RETURN(const std::string term, create_password_term(call, container, carrier, request.code));
  const char* code_text = nullptr;
  RETURN_IF_FAILED(text(is_container_password && software ? kSoftwareCodeText : kCodeText, code_text));
  config.code_text = texts.keep(include_strings_to_string(code_text, names.reader, term));
  std::string unblocking_term;
  if (unblocking) {
    const char* unblocking_text = nullptr;
    const bool changes = request.kind == PasswordWindowKind::New || request.kind == PasswordWindowKind::UnblockAndNew;
    const bool unblocking_first = changes && carrier.auth.flags.has(AuthFlag::ChangeNeedsUnblockingCredential) &&
                                  is_of_main_kind(carrier, request.code);
    const std::uint32_t id = unblocking_first                                    ? kChangeAfterUnblockingText
                             : request.kind != PasswordWindowKind::UnblockAndNew ? kUnblockingText
                             : is_container_password                             ? kUnblockContainerText
                                                                                 : kUnblockAndChangeText;
    RETURN_IF_FAILED(text(id, unblocking_text));
    ASSIGN_OR_RETURN(unblocking_term, create_password_term(call, container, carrier, unblocking));
    config.unblocking_text = texts.keep(include_strings_to_string(unblocking_text, names.reader, unblocking_term));
  }
  if (const auto& phrase = carrier.auth.credentials[request.code.kind()].phrase) {
    config.phrase = texts.keep(*phrase);
  }
  RETURN_IF_FAILED(text(kReaderLabel, config.reader_label));
  RETURN_IF_FAILED(text(kKeepLabel, config.keep_label));
  config.reader = texts.keep(names.reader);
  RETURN_IF_FAILED(text(kMediaLabel, config.media_label));
  config.has_media_name = names.media_unique.empty() ? 0 : 1;
  if (names.media_unique.empty()) {
    RETURN_IF_FAILED(text(kNoMediaName, config.media));
  } else {
    config.media = texts.keep(names.media_unique);
  }
  if (is_container_password) {
    RETURN_IF_FAILED(text(kContainerLabel, config.container_label));
    config.container = texts.keep(names.container);
  }
  config.code = request.code.raw();
  config.term = texts.keep(term);
  RETURN_IF_FAILED(text(kTriesLabel, config.tries_label));
  RETURN_IF_FAILED(
      fill_credential(texts, carrier, request.code, false, config.fields, config.min_length, config.max_length));
  if (unblocking) {
    config.unblocking_code = unblocking.raw();
    config.unblocking_term = texts.keep(unblocking_term);
  }
  RETURN_IF_FAILED(adjust_window_kind(call, container, carrier, request.code, unblocking, config));
  // A window that only asks for a new PIN has no field for the credential that would unblock the old one.
  if (unblocking && config.kind != UiPinWindowKind::New) {
    RETURN_IF_FAILED(fill_credential(texts, carrier, unblocking, true, config.unblocking_fields,
                                     config.unblocking_min_length, config.unblocking_max_length));
  }
  config.get_auth_info = window_callback<UiCredentialState, wnd_get_auth_info>;
  config.set_password = window_callback<const UiPinAnswer, wnd_set_password>;
  config.set_container = window_callback<const UiProtectionAnswer, wnd_set_container>;
  return {};
}

/// Marks the window as pending for exactly as long as the plug-in shows it.
class PendingWindow {
 public:
  PendingWindow(current_params& carrier, std::shared_ptr<WindowContext> context)
      : carrier_{carrier}, handle_{open_windows().add_elem_fcd_cache(std::move(context))} {
    carrier_.window_pending = true;
  }
  PendingWindow(const PendingWindow&) = delete;
  PendingWindow& operator=(const PendingWindow&) = delete;
  ~PendingWindow() {
    // A callback that still runs works on the carrier in the opener's stead, which must not go on before it returns.
    // One that comes later finds no window.
    static_cast<void>(open_windows().free_elem_fcd_cache(handle_));
    carrier_.window_pending = false;
  }

  /// What the plug-in's callbacks bring.
  void* handle() const { return handle_; }

 private:
  current_params& carrier_;
  void* const handle_;
};

/// What a `CRYPT_WINDOW_ANSWER` asks for.
enum class WindowAnswerKind : std::uint8_t {
  Detach = 0,
  Attach = 1,
  ToAttached = 2,
  ToNamed = 3,
};

/// Delivers an answer that reaches the window through a provider parameter in place of a callback.
template <typename Answer, Status (&body)(CSP_CALL_CTX&, WindowContext&, Answer&)>
Status deliver(CRYPT_CONTAINER& container, const CRYPT_WINDOW_ANSWER& answer, bool may_attach, Status none) {
  switch (static_cast<WindowAnswerKind>(answer.kind)) {
    case WindowAnswerKind::Detach:
      if (container.window) {
        container.window->attached = nullptr;
      }
      return {};
    case WindowAnswerKind::Attach:
      if (!may_attach) {
        return {};
      }
      // Only a window that is being shown can be attached, and it answers only for as long as it is.
      if (!open_windows().use(answer.window)) {
        return ERROR_INVALID_PARAMETER;
      }
      window_record(container).attached = answer.window;
      return {};
    case WindowAnswerKind::ToAttached:
    case WindowAnswerKind::ToNamed: {
      const void* window = static_cast<WindowAnswerKind>(answer.kind) == WindowAnswerKind::ToAttached
                               ? attached_window(container)
                               : answer.window;
      if (window == nullptr) {
        return none;
      }
      return Status{window_callback<Answer, body>(const_cast<void*>(window), static_cast<Answer*>(answer.answer))};
    }
  }
  return {};
}

}  // namespace

Status kcar_pin_info_wnd(CRYPT_CONTAINER& container, OutputBuffer output) {
  RETURN_IF_FAILED(output.reserve(sizeof(UiCredentialState)));
  if (output.is_size_query()) {
    return {};
  }
  UiCredentialState state{};
  RETURN_IF_FAILED(Status{
      window_callback<UiCredentialState, wnd_get_auth_info>(const_cast<void*>(attached_window(container)), &state)});
  return output.write_object(state);
}

Status kcar_set_pin_wnd(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& container, const CRYPT_WINDOW_ANSWER& answer) {
  return deliver<const UiPinAnswer, wnd_set_password>(container, answer, true, NTE_BAD_KEY_STATE);
}

Status kcar_change_pin_wnd(CSP_CALL_CTX& /*call*/, CRYPT_CONTAINER& container, const CRYPT_WINDOW_ANSWER& answer) {
  return deliver<const UiProtectionAnswer, wnd_set_container>(container, answer, false, NTE_BAD_UID);
}

Status CallPasswordAndSignWindow(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier,
                                 const PasswordWindow& window) {
  if (container.is_silent()) {
    return NTE_SILENT_CONTEXT;
  }
  if (carrier.window_pending) {
    return NTE_INVALID_PARAMETER;
  }
  const AuthCode unblocking = window.unblocking_code && window.unblocking_code.kind() != window.code.kind()
                                  ? window.unblocking_code
                                  : AuthCode{};
  const bool confirms = window.mode != PasswordWindowMode::Ask;
  if (confirms &&
      (window.kind != PasswordWindowKind::Current || window.ask_current || !is_of_main_kind(carrier, window.code))) {
    return NTE_INVALID_PARAMETER;
  }
  auto* const query_pin = find_function<UiQueryPinExEntry>(kUiQueryPinEx);
  auto* const ask_for_sign = find_function<UiAskForSignEntry>(kUiAskForSign);
  if ((confirms ? reinterpret_cast<void*>(ask_for_sign) : reinterpret_cast<void*>(query_pin)) == nullptr) {
    return NTE_SILENT_CONTEXT;  // Without a plug-in, nobody can be asked.
  }

  WindowTexts texts;
  UiPinWindowConfig config{};
  RETURN_IF_FAILED(create_window_info(call, container, carrier, texts, window, unblocking, config));
  const auto context =
      std::make_shared<WindowContext>(call.provider, container, carrier, static_cast<UiPinWindowKind>(window.kind),
                                      window.code, unblocking, config.options);
  Status answer;
  {
    const PendingWindow pending{carrier, context};
    car_release_reader(carrier);
    if (!confirms) {
      answer = Status{query_pin(pending.handle(), &config)};
    } else {
      const UiSignRecord record{.config = &config,
                                .context_flags = container.flags.rawValue(),
                                .with_pin = window.mode == PasswordWindowMode::AskAndConfirm ? 1U : 0U,
                                .documents = window.documents,
                                .reserved = nullptr};
      answer = Status{ask_for_sign(pending.handle(), &record)};
    }
  }
  // Every callback has returned. A window that was to change the credential and did not has not succeeded, whatever
  // the plug-in says: it reports the carrier's refusal, or else that the user gave up.
  if (answer.ok() && window.reports_change && (!context->change || context->change->failed())) {
    return context->change.value_or(SCARD_W_CANCELLED_BY_USER);
  }
  return answer;
}

Status change_password_wnd(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier, AuthKind old_kind,
                           AuthKind kind) {
  const AuthParams& auth = carrier.auth;
  const AuthCode code = auth.code(kind);
  PasswordWindow window{.kind = PasswordWindowKind::New, .code = code};
  if (auth.flags.has(AuthFlag::UnblockByChange)) {
    window.unblocking_code = auth.code(auth.unblocking_kind());
  }
  const bool needs_unblocking = auth.flags.has(AuthFlag::ChangeNeedsUnblockingCredential);
  bool plain = true;
  if (old_kind != AuthKind::None) {
    if (needs_unblocking && old_kind == auth.main_kind()) {
      return NTE_INVALID_PARAMETER;
    }
    if (old_kind == kind) {
      window.unblocking_code = {};
    } else if (old_kind == auth.unblocking_kind()) {
      window.kind = PasswordWindowKind::UnblockAndNew;
      window.unblocking_code = auth.code(old_kind);
      plain = false;
    } else {
      return NTE_INVALID_PARAMETER;
    }
  }
  if (plain) {
    if (auth.flags.has(AuthFlag::ChangeNeedsOldPin) && carrier.positions[kind] == AuthPosition::Nowhere) {
      window.kind = PasswordWindowKind::CurrentAndNew;
    } else if (old_kind == AuthKind::None && code.method() == AuthMethod::Software) {
      const Expected<bool> authenticated = AutoAuth(call, container, carrier, kind);
      if (!authenticated.ok() || !*authenticated) {
        window.kind = PasswordWindowKind::CurrentAndNew;
      }
    }
  }
  window.ask_current = !needs_unblocking || kind != auth.main_kind();
  window.reports_change = true;
  const Status answer = CallPasswordAndSignWindow(call, container, carrier, window);
  return answer == ERROR_INVALID_STATE ? SCARD_W_SECURITY_VIOLATION : answer;
}

Status change_every_password_wnd(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, current_params& carrier) {
  for (const AuthKind kind :
       {AuthKind::Puk, AuthKind::CarrierPin, AuthKind::Container, AuthKind::User1, AuthKind::User2}) {
    if (carrier.auth.has(kind)) {
      RETURN_IF_FAILED(change_password_wnd(call, container, carrier, AuthKind::None, kind));
    }
  }
  return {};
}

}  // namespace krsdk::csp
