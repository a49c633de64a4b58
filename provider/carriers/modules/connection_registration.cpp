#include "provider/carriers/modules/connection_registration.h"

#include <fmt/core.h>

#include "provider/carriers/modules/description.h"
#include "provider/support/config.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

constexpr std::size_t kMaxAtrSize = 32;

Status check_version(const SUPSYS_CONTEXT& context) {
  ModuleVersion version{};
  const Status answer = supsys_call(context, SUPSYS_FUN_VERSIONSUPPORT, &version);
  if (answer.ok() && version.major >= context.owner->kind().version.major) {
    return {};
  }
  support_print(TSupportDbContext::Support, TraceLevel::Error,
                "Bad module version. Did you implement SUPSYS_FUN_VERSIONSUPPORT? Error:0x{:x}", answer.code());
  return SCARD_W_CANCELLED_BY_USER;
}

Status read_registered_name(SUPSYS_CONTEXT& context, const std::string& path) {
  auto name = support_registry_get_string(path + R"(\Name)");
  if (name.status() == ERROR_FILE_NOT_FOUND) {
    return {};
  }
  ASSIGN_OR_RETURN(context.registered_name, std::move(name));
  return {};
}

/// Unless the registration is strict, a refusal only shows in the context's state.
Status create_instance(SUPSYS_CONTEXT& context, Flags<RegistrationFlag> flags, const ModuleConnection& connection) {
  const bool strict = flags.has(RegistrationFlag::Strict);
  RegisterRequest request{nullptr, connection.item, connection.path};
  const Status answer = optional_answer(supsys_call(context, SUPSYS_FUN_REGISTER, &request));
  if (answer.failed() && strict) {
    return answer;
  }
  adopt_registered_instance(context, request.instance);
  if (answer.failed()) {
    if (answer != ERROR_INVALID_DLL) {
      context.state = connection.group_member ? ModuleState::MemberFailed : ModuleState::Failed;
    }
    return {};
  }

  context.state = connection.group_member ? ModuleState::MemberRegistered : ModuleState::Registered;
  if (flags.has(RegistrationFlag::NoConnectionCheck)) {
    return {};
  }
  const Status validity = supsys_connect_valid(context, connection.name);
  if (validity.ok() && !connection.group_member) {
    context.state = ModuleState::Valid;
  }
  return strict ? validity : Status{};
}

/// The ATR and its mask count only together.
Status read_carrier_data(SUPSYS_CONTEXT& context, std::string_view nickname) {
  const auto section = fmt::format(R"({}\{}\{})", kMediaSection, nickname, connection_section(context.connection));
  auto atr = support_registry_get_hex(section + R"(\ATR)");
  auto mask = support_registry_get_hex(section + R"(\Mask)");
  for (const auto* value : {&atr, &mask}) {
    if (value->failed()) {
      return value->status() == ERROR_FILE_NOT_FOUND ? Status{} : value->status();
    }
    if ((*value)->size() > kMaxAtrSize) {
      return ERROR_MORE_DATA;
    }
  }
  context.atr = *std::move(atr);
  context.mask = *std::move(mask);
  return {};
}

}  // namespace

Expected<ModuleContext> supsys_register(const SUPSYS_LIST& list, Flags<RegistrationFlag> flags,
                                        const ModuleConnection& connection) {
  auto context = std::make_unique<SUPSYS_CONTEXT>(*connection.table);
  context->owner = list.owner();
  context->state = connection.group_member ? ModuleState::MemberRegistering : ModuleState::Registering;
  context->connection = connection.name;
  ASSIGN_OR_RETURN(context->owner_context, context->owner->connect_begin(connection.path));
  RETURN_IF_FAILED(read_registered_name(*context, connection.path));
  RETURN_IF_FAILED(check_version(*context));
  RETURN_IF_FAILED(create_instance(*context, flags, connection));

  context->group_nickname =
      supsys_get_string_from_module(*context, SUPSYS_FUN_GROUP_NICKNAME, kGroupNicknameText).value_or({});
  const auto nickname = supsys_nickname(*context);
  if (nickname.failed()) {
    support_print(TSupportDbContext::Support, TraceLevel::Error, "Cannot get nickname from the module");
    return nickname.status();
  }
  RETURN_IF_FAILED(read_carrier_data(*context, *nickname));
  return context;
}

Status register_1_connect(SUPSYS_LIST& list, Flags<RegistrationFlag> flags, const ModuleConnection& connection) {
  ASSIGN_OR_RETURN(ModuleContext context, supsys_register(list, flags, connection));
  ASSIGN_OR_RETURN(std::string nickname, supsys_nickname(*context));
  list.insert(std::move(context), std::move(nickname));
  return {};
}

}  // namespace krsdk::csp
