#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <krsdk/csp/module.h>

#include "provider/support/status.h"

namespace krsdk::csp {

class ListOwner;

enum class ModuleState {
  MemberRegistering = 1,  ///< A member of a plug-and-play group.
  MemberFailed,
  MemberRegistered,
  Registering,
  Failed,
  Registered,
  Valid,  ///< Registered, and the module has accepted the connection.
  Connected,
};

/// One connection of a module. It is not locked: whoever wants to use a listed one works on a copy.
struct SUPSYS_CONTEXT {
  explicit SUPSYS_CONTEXT(const SUPSYS_FUNCTION_TABLE& functions) : table{&functions} {}
  SUPSYS_CONTEXT(const SUPSYS_CONTEXT&) = delete;
  SUPSYS_CONTEXT& operator=(const SUPSYS_CONTEXT&) = delete;
  /// Disconnects a connected module.
  ~SUPSYS_CONTEXT();

  const SUPSYS_FUNCTION_TABLE* table;
  std::shared_ptr<const ListOwner> owner;  ///< Of the list that it comes from, if any.
  std::int32_t owner_context = 0;          ///< What that owner attaches to it.
  /// The module's own data. Its last holder gives it back to the module.
  std::shared_ptr<void> instance;
  ModuleState state = ModuleState::Registering;
  std::optional<std::string> registered_name;
  std::string connection;  ///< Empty for the default one.
  std::string group_nickname;
  Bytes atr;
  Bytes mask;
};

using ModuleContext = std::unique_ptr<SUPSYS_CONTEXT>;

/// Calls a function of the module with the record that belongs to `code`.
/// `ERROR_NOT_SUPPORTED` if it has no such function, `NTE_PROVIDER_DLL_FAIL` if the function throws.
Status supsys_call(const SUPSYS_CONTEXT& context, std::uint32_t code, void* argument = nullptr);

/// For a function that a module need not have.
constexpr Status optional_answer(Status answer) { return answer == ERROR_NOT_SUPPORTED ? Status{} : answer; }

/// Calls a module with a buffer for its text.
using TextQuestion = std::function<Status(TextBuffer&)>;

/// `ERROR_MORE_DATA` for a text longer than `capacity`, whether or not the module admits it.
Expected<std::string> receive_text(const TextQuestion& ask, std::size_t capacity);
/// Asks again if the module wants more room.
Expected<std::string> receive_text(const TextQuestion& ask);
/// For a code whose record is a `TextBuffer`.
Expected<std::string> supsys_call_for_text(const SUPSYS_CONTEXT& context, std::uint32_t code);

/// Whether the table itself holds `code`, whatever a dispatcher would do with it.
bool supsys_fun(const SUPSYS_CONTEXT& context, std::uint32_t code);

/// What a copy is made for; the module is told when it ends.
enum class CopyPurpose { Use, WatchGroup };

/// A copy is never connected.
Expected<ModuleContext> supsys_context_dup(const SUPSYS_CONTEXT& source, CopyPurpose purpose = CopyPurpose::Use);

/// Takes charge of the instance that the module gave out when it registered `context`.
void adopt_registered_instance(SUPSYS_CONTEXT& context, void* instance);

Status supsys_connect(SUPSYS_CONTEXT& context);
Status supsys_disconnect(SUPSYS_CONTEXT& context);
Status supsys_connect_valid(const SUPSYS_CONTEXT& context, std::string_view connection);

/// The number of a serial or parallel port, and 0 for any other name.
std::int32_t supsys_connect2standart(std::string_view connection);

inline const std::string& supsys_connect_current(const SUPSYS_CONTEXT& context) { return context.connection; }
inline std::int32_t supsys_owner_context(const SUPSYS_CONTEXT& context) { return context.owner_context; }

// `ERROR_FILE_NOT_FOUND` if none is configured.
Expected<Bytes> supsys_atr_current(const SUPSYS_CONTEXT& context);
Expected<Bytes> supsys_mask_current(const SUPSYS_CONTEXT& context);

}  // namespace krsdk::csp
