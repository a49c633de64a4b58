#include "provider/carriers/modules/registration.h"

#include <utility>

#include <fmt/core.h>

#include "platform/text.h"
#include "provider/carriers/modules/connection_registration.h"
#include "provider/carriers/modules/description.h"
#include "provider/carriers/modules/group.h"
#include "provider/support/config.h"
#include "provider/support/libraries.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

template <typename... Arguments>
void trace_step(TraceFormat<Arguments...> format, const Arguments&... arguments) {
  support_print(TSupportDbContext::Support, TraceLevel::Trace, format, arguments...);
}

std::string subkey(std::string_view section, std::string_view name) { return fmt::format(R"({}\{})", section, name); }

/// `ERROR_FILE_NOT_FOUND` if there is none.
Expected<std::vector<std::string>> subsections(std::string_view section) {
  auto names = support_registry_search(section, RegistrySearch::Sections);
  if (names.ok() && names->empty()) {
    return ERROR_FILE_NOT_FOUND;
  }
  return names;
}

/// A module without a table function of its own is served by the default one.
const SUPSYS_FUNCTION_TABLE* find_table(std::string_view module, std::string_view suffix) {
  for (const std::string_view name : {module, std::string_view{"default"}}) {
    const std::string symbol = lowercased(fmt::format("{}{}", name, suffix));
    if (const auto function = find_function<std::remove_pointer_t<ModuleTableFunction>>(symbol)) {
      return function();
    }
  }
  return nullptr;
}

/// Registers the connections of one module section.
class ModuleRegistration {
 public:
  ModuleRegistration(SUPSYS_LIST& list, Flags<RegistrationFlag> flags, std::string_view module)
      : list_{list},
        kind_{list.owner()->kind()},
        flags_{flags},
        module_{module},
        section_{subkey(kind_.base_path, module)} {}

  Expected<std::string> library() const { return support_registry_get_string(subkey(section_, "DLL")); }

  Status register_all_group(const std::string& library) {
    if (const auto connections = subsections(section_); connections.failed() && !is_dynamic()) {
      trace_step("Cannot find connects in {}", section_);
      return connections.status();
    }
    if (support_load_library_registry(library).failed()) {
      trace_step("Cannot load dll {}", library);
      return NTE_PROVIDER_DLL_FAIL;
    }
    table_ = find_table(module_, kind_.prefix_name);
    if (table_ == nullptr) {
      trace_step("Cannot find function {}{}", module_, kind_.prefix_name);
      return SCARD_E_READER_UNAVAILABLE;
    }
    if (support_registry_get_bool(subkey(section_, "Group")).value_or(false)) {
      if (const SUPSYS_FUNCTION_TABLE* group_table = find_table(module_, kind_.group_prefix_name)) {
        return register_group({.table = group_table, .path = section_});
      }
    }
    return register_all_connects(section_, {});
  }

 private:
  bool is_dynamic() const { return flags_.has(RegistrationFlag::Dynamic); }

  Status register_group(const ModuleConnection& connection) {
    ASSIGN_OR_RETURN(const ModuleContext group, supsys_register(list_, flags_, connection));
    ASSIGN_OR_RETURN(const std::string nickname, supsys_nickname(*group));
    const bool plug_and_play = supsys_flag(*group, FlagGroup::Connection, kPlugAndPlayFlag).value_or(false);
    const std::string own_section = subkey(section_, nickname);
    // A group with connections of its own lends them to whatever it finds.
    const bool lends_connections = plug_and_play && subsections(own_section).ok();

    if (!is_dynamic() && !lends_connections) {
      return register_configured_items();
    }
    if (plug_and_play && flags_.has(RegistrationFlag::ListGroups)) {
      RETURN_IF_FAILED(register_1_connect(list_, flags_, connection));
      if (!is_dynamic()) {
        return {};
      }
    }
    return is_dynamic() && lends_connections ? Status{} : register_found_items(*group, own_section);
  }

  Status register_configured_items() {
    ASSIGN_OR_RETURN(const auto items, subsections(section_));
    for (const std::string& item : items) {
      static_cast<void>(register_all_connects(subkey(section_, item), item));
    }
    return {};
  }

  Status register_found_items(const SUPSYS_CONTEXT& group, const std::string& own_section) {
    SUPSYS_LIST::Refresh& refresh = list_.refresh();
    if (kind_.watches_groups) {
      ASSIGN_OR_RETURN(ModuleContext watcher, supsys_context_dup(group, CopyPurpose::WatchGroup));
      refresh.groups.push_back(std::move(watcher));
    }
    ASSIGN_OR_RETURN(const GroupItems items, supsys_group_items(group));
    for (const std::string& item : items.names) {
      const std::string item_section = subkey(section_, item);
      const std::string& lender = support_registry_test_section(item_section).ok() ? item_section : own_section;
      static_cast<void>(register_all_connects(is_dynamic() ? section_ : lender, item));
    }
    refresh.marks ^= items.mark;
    return {};
  }

  Status register_all_connects(const std::string& section, const std::string& item) {
    if (is_dynamic()) {
      return register_1_connect(list_, flags_,
                                {.table = table_, .path = section, .item = item, .group_member = !item.empty()});
    }
    ASSIGN_OR_RETURN(const auto names, subsections(section));
    for (const std::string& name : names) {
      trace_step("Registration start for connect {}", name);
      const bool unnamed = equalIgnoringCase(name, kDefaultConnection);
      const Status status =
          register_1_connect(list_, flags_, {table_, subkey(section, name), unnamed ? "" : name, item});
      if (status.ok()) {
        trace_step("Registration success for connect {}", name);
      } else {
        trace_step("Registration error for connect {}, code: 0x{:X}", name, status.code());
      }
    }
    return {};
  }

  SUPSYS_LIST& list_;
  const ListKind& kind_;
  Flags<RegistrationFlag> flags_;
  std::string module_;
  std::string section_;
  const SUPSYS_FUNCTION_TABLE* table_ = nullptr;
};

Status register_all_modules(SUPSYS_LIST& list, Flags<RegistrationFlag> flags) {
  const auto modules = subsections(list.owner()->kind().base_path);
  if (modules.failed()) {
    return modules.status() == ERROR_FILE_NOT_FOUND ? Status{} : modules.status();
  }
  for (const std::string& module : *modules) {
    trace_step("Registration start for {}", module);
    ModuleRegistration registration{list, flags, module};
    const auto library = registration.library();
    if (library.status() == ERROR_FILE_NOT_FOUND) {
      trace_step("Cannot find DLL param for the module {}", module);
      continue;
    }
    if (library.status() == ERROR_FILE_INVALID) {
      trace_step("The DLL param of the module {} is not a string", module);
      continue;
    }
    RETURN_IF_FAILED(library);
    if (const Status status = registration.register_all_group(*library); status.ok()) {
      trace_step("Registration success for {}", module);
    } else {
      trace_step("Registration error for {}, code: 0x{:x}", module, status.code());
    }
  }
  return {};
}

void forget_groups(SUPSYS_LIST::Refresh& refresh) {
  refresh.groups.clear();
  refresh.marks = 0;
}

bool groups_have_changed(SUPSYS_LIST& list) {
  return list.owner()->kind().watches_groups && supsys_get_item_marks(list.refresh().groups) != list.refresh().marks;
}

Expected<std::string> section_of(const SUPSYS_CONTEXT& context, std::string_view connection) {
  if (!context.owner) {
    return ERROR_INVALID_PARAMETER;
  }
  ASSIGN_OR_RETURN(const std::string nickname, supsys_nickname(context));
  // Without a group there are two backslashes in a row, which count as one.
  return fmt::format(R"({}\{}\{}\{})", context.owner->kind().base_path, context.group_nickname, nickname,
                     connection_section(connection));
}

}  // namespace

Status supsys_register_all_ext(SUPSYS_LIST& list, Flags<RegistrationFlag> flags) {
  SUPSYS_LIST::Refresh& refresh = list.refresh();
  const std::lock_guard lock{refresh.mutex};
  if (refresh.mutex.wasHeldAtFork()) {
    flags.set(RegistrationFlag::Force);
    refresh.mutex.settled();
  }
  if (flags.has(RegistrationFlag::Force)) {
    flags.set(RegistrationFlag::Refresh);
  }
  if (flags.has(RegistrationFlag::FirstIsPlain) && !std::exchange(refresh.first_done, true)) {
    flags.clear(RegistrationFlag::Refresh);
  }
  trace_step("Starting media list registration. Path: {}, Flags: 0x{:X}", list.owner()->kind().base_path,
             flags.rawValue());

  const bool refreshing = flags.has(RegistrationFlag::Refresh);
  if (refreshing && !flags.has(RegistrationFlag::Force) && !groups_have_changed(list)) {
    trace_step("Did not found changes in the list.");
    return {};
  }
  forget_groups(refresh);
  // Whatever is still configured replaces its entry, so that the entries which outlast the pass are stale.
  const ModuleListItems earlier = refreshing ? list.items() : ModuleListItems{};
  const Status status = register_all_modules(list, flags);
  list.remove(earlier);
  return status;
}

Status supsys_register_one(SUPSYS_LIST& list, std::string_view module) {
  const std::lock_guard lock{list.refresh().mutex};
  forget_groups(list.refresh());
  ModuleRegistration registration{list, RegistrationFlag::Strict, module};
  ASSIGN_OR_RETURN(const std::string library, registration.library());
  return registration.register_all_group(library);
}

void supsys_add_ctx_to_list(SUPSYS_LIST& list, std::shared_ptr<void> instance) {
  static constexpr SUPSYS_FUNCTION_TABLE kNoFunctions{};
  auto context = std::make_unique<SUPSYS_CONTEXT>(kNoFunctions);
  context->owner = list.owner();
  context->instance = std::move(instance);
  list.insert(std::move(context), {});
}

Status supsys_list_notificator(const SUPSYS_LIST& list) {
  return list.owner()->kind().base_path.empty() ? NTE_NO_MEMORY : ERROR_SUCCESS;
}

Status supsys_enable(SUPSYS_CONTEXT& context, std::string_view connection, const std::optional<std::string>& name) {
  ASSIGN_OR_RETURN(const std::string section, section_of(context, connection));
  RETURN_IF_FAILED(support_registry_put_section(section));
  if (!connection.empty()) {
    context.connection = connection;
  }
  if (!name) {
    return {};
  }
  ASSIGN_OR_RETURN(const std::string own_name, supsys_name(context));
  if (*name != own_name) {
    RETURN_IF_FAILED(support_registry_put_string(subkey(section, "Name"), *name));
    context.registered_name = name;
  }
  return {};
}

Status supsys_disable(const SUPSYS_CONTEXT& context) {
  ASSIGN_OR_RETURN(const std::string section, section_of(context, context.connection));
  ConnectRequest request{context.connection, 0};
  static_cast<void>(supsys_call(context, SUPSYS_FUN_DISABLE, &request));
  return support_registry_delete_section(section);
}

}  // namespace krsdk::csp
