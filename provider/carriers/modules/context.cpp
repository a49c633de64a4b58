#include "provider/carriers/modules/context.h"

#include <algorithm>

#include "platform/text.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

constexpr std::size_t kMaxModuleTextLength = 0xFFFF;

ModuleFunction find_in_table(const SUPSYS_FUNCTION_TABLE& table, std::uint32_t code) {
  const auto entry = std::lower_bound(table.entries.begin(), table.entries.end(), code,
                                      [](const auto& candidate, auto wanted) { return candidate.code < wanted; });
  return entry != table.entries.end() && entry->code == code ? entry->function : nullptr;
}

Status safe_function_call(ModuleFunction function, void* instance, void* argument) {
  try {
    return function(instance, argument);
  } catch (...) {
    support_print(TSupportDbContext::Support, TraceLevel::Error, "A module function threw an exception");
    return NTE_PROVIDER_DLL_FAIL;
  }
}

Status dispatch(const SUPSYS_FUNCTION_TABLE& table, void* instance, std::uint32_t code, void* argument) {
  const ModuleFunction function = find_in_table(table, code);
  if (const ModuleFunction dispatcher = find_in_table(table, SUPSYS_FUN_CALL)) {
    DispatchRequest request{code, function, argument};
    return safe_function_call(dispatcher, instance, &request);
  }
  return function != nullptr ? safe_function_call(function, instance, argument) : Status{ERROR_NOT_SUPPORTED};
}

/// Gives an instance back to its module.
struct InstanceEnd {
  const SUPSYS_FUNCTION_TABLE* table;
  std::uint32_t code;
  bool notify;

  void operator()(void* instance) const {
    int notice = 1;
    static_cast<void>(dispatch(*table, instance, code, notify ? &notice : nullptr));
  }
};

Expected<std::shared_ptr<void>> duplicate_instance(const SUPSYS_CONTEXT& source, CopyPurpose purpose) {
  if (source.instance == nullptr) {
    return source.instance;
  }
  void* copy = nullptr;
  const Status answer = supsys_call(source, SUPSYS_FUN_CONTEXT_DUP, &copy);
  if (answer == ERROR_NOT_SUPPORTED) {
    return source.instance;
  }
  RETURN_IF_FAILED(answer);
  return std::shared_ptr<void>{copy,
                               InstanceEnd{source.table, SUPSYS_FUN_CONTEXT_FREE, purpose == CopyPurpose::WatchGroup}};
}

Status send_connection(const SUPSYS_CONTEXT& context, std::uint32_t code, std::string_view connection) {
  ConnectRequest request{connection, supsys_connect2standart(connection)};
  return optional_answer(supsys_call(context, code, &request));
}

Expected<Bytes> if_configured(const Bytes& value) {
  if (value.empty()) {
    return ERROR_FILE_NOT_FOUND;
  }
  return value;
}

}  // namespace

SUPSYS_CONTEXT::~SUPSYS_CONTEXT() {
  if (state == ModuleState::Connected) {
    static_cast<void>(supsys_disconnect(*this));
  }
}

Status supsys_call(const SUPSYS_CONTEXT& context, std::uint32_t code, void* argument) {
  return dispatch(*context.table, context.instance.get(), code, argument);
}

Expected<std::string> receive_text(const TextQuestion& ask, std::size_t capacity) {
  std::string text(capacity + 1, '\0');
  TextBuffer buffer{capacity, text.data()};
  RETURN_IF_FAILED(ask(buffer));
  if (buffer.length > capacity) {
    return ERROR_MORE_DATA;
  }
  text.resize(buffer.length);
  return text;
}

Expected<std::string> receive_text(const TextQuestion& ask) {
  std::size_t wanted = 0;
  const auto ask_and_note_length = [&](TextBuffer& buffer) {
    const Status answer = ask(buffer);
    wanted = buffer.length;
    return answer;
  };
  auto text = receive_text(ask_and_note_length, kMaxModuleNameLength);
  if (text.status() == ERROR_MORE_DATA && wanted <= kMaxModuleTextLength) {
    return receive_text(ask, wanted);
  }
  return text;
}

Expected<std::string> supsys_call_for_text(const SUPSYS_CONTEXT& context, std::uint32_t code) {
  return receive_text([&](TextBuffer& buffer) { return supsys_call(context, code, &buffer); });
}

bool supsys_fun(const SUPSYS_CONTEXT& context, std::uint32_t code) {
  return find_in_table(*context.table, code) != nullptr;
}

Expected<ModuleContext> supsys_context_dup(const SUPSYS_CONTEXT& source, CopyPurpose purpose) {
  auto copy = std::make_unique<SUPSYS_CONTEXT>(*source.table);
  copy->owner = source.owner;
  copy->owner_context = source.owner_context;
  copy->state = std::min(source.state, ModuleState::Valid);
  copy->registered_name = source.registered_name;
  copy->connection = source.connection;
  copy->group_nickname = source.group_nickname;
  copy->atr = source.atr;
  copy->mask = source.mask;
  ASSIGN_OR_RETURN(copy->instance, duplicate_instance(source, purpose));
  return copy;
}

void adopt_registered_instance(SUPSYS_CONTEXT& context, void* instance) {
  context.instance = std::shared_ptr<void>{instance, InstanceEnd{context.table, SUPSYS_FUN_UNREGISTER, true}};
}

Status supsys_connect(SUPSYS_CONTEXT& context) {
  RETURN_IF_FAILED(send_connection(context, SUPSYS_FUN_CONNECT, context.connection));
  context.state = ModuleState::Connected;
  return {};
}

Status supsys_disconnect(SUPSYS_CONTEXT& context) {
  RETURN_IF_FAILED(optional_answer(supsys_call(context, SUPSYS_FUN_DISCONNECT)));
  context.state = std::min(context.state, ModuleState::Valid);
  return {};
}

Status supsys_connect_valid(const SUPSYS_CONTEXT& context, std::string_view connection) {
  return send_connection(context, SUPSYS_FUN_CONNECT_VALID, connection);
}

std::int32_t supsys_connect2standart(std::string_view connection) {
  struct PortFamily {
    std::string_view prefix;
    std::int32_t first_port;
  };
  for (const auto& [prefix, first_port] : {PortFamily{"COM", 16}, PortFamily{"LPT", 32}}) {
    if (connection.size() > prefix.size() && equalIgnoringCase(connection.substr(0, prefix.size()), prefix)) {
      const char digit = connection[prefix.size()];
      return digit >= '1' && digit <= '4' ? first_port + (digit - '1') : 0;
    }
  }
  return 0;
}

Expected<Bytes> supsys_atr_current(const SUPSYS_CONTEXT& context) { return if_configured(context.atr); }

Expected<Bytes> supsys_mask_current(const SUPSYS_CONTEXT& context) { return if_configured(context.mask); }

}  // namespace krsdk::csp
