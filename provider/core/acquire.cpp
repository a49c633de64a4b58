#include "provider/core/acquire.h"

#include <memory>

#include "provider/carriers/container/carrier_layer.h"
#include "provider/carriers/container/container.h"
#include "provider/carriers/functional/carrier_check.h"
#include "provider/core/handles.h"
#include "provider/core/provider.h"
#include "provider/support/config.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

constexpr std::uint32_t kHighestProviderType = 999;

Status check_flags(Flags<AcquireFlag> flags) {
  constexpr Flags<AcquireFlag> kModifiers{CRYPT_MACHINE_KEYSET | CRYPT_SILENT | CRYPT_DEFAULT_CONTAINER_OPTIONAL |
                                          CRYPT_CHOOSE_CARRIER | CRYPT_PRIVATE_PINS | CRYPT_PRIVATE_CONTAINER};
  const Flags<AcquireFlag> action = flags - kModifiers;
  const bool is_one_action = (action - AcquireFlag::VerifyContext).isEmpty() || action == AcquireFlag::NewKeyset ||
                             action == AcquireFlag::DeleteKeyset;
  return is_one_action ? ERROR_SUCCESS : NTE_BAD_FLAGS;
}

/// Tells a setting that is missing from a configuration that cannot be read.
template <typename T>
Expected<T> required_setting(Expected<T> setting, CspError if_missing) {
  return setting.status() == ERROR_FILE_NOT_FOUND ? Expected<T>{if_missing} : std::move(setting);
}

Expected<std::string> find_provider_name(const AcquireRequest& request) {
  if (request.provider_type == 0 || request.provider_type > kHighestProviderType) {
    return NTE_BAD_PROV_TYPE;
  }
  std::string name{request.provider_name};
  if (name.empty()) {
    const auto key = fmt::format(R"(\cryptography\Defaults\Provider Types\Type {:03}\Name)", request.provider_type);
    ASSIGN_OR_RETURN(name, required_setting(support_registry_get_string(key), NTE_PROV_TYPE_NOT_DEF));
  }
  const auto type = support_registry_get_long(get_provider_param_path(name, "Type"));
  RETURN_IF_FAILED(required_setting(type, NTE_KEYSET_NOT_DEF));
  if (*type != request.provider_type) {
    return NTE_PROV_TYPE_NO_MATCH;
  }
  return name;
}

Status open_container(CRYPT_CONTAINER& container, std::string_view name, Flags<AcquireFlag> flags) {
  CSP_CALL_CTX call{container.provider};
  RETURN_IF_FAILED(init_carrier_context(call));
  init_carrier_session_id(container);
  ASSIGN_OR_RETURN(container.carrier, open_carrier(call, container, name, flags));
  container.check_carrier = container.carrier != nullptr && kcar_should_check_carrier(*container.carrier);
  return {};
}

/// Lets go of a value that a thread of the parent may have been changing, without freeing it.
template <typename T>
void abandon(T& value) {
  std::construct_at(&value);
}

}  // namespace

Context::Context(Provider& provider, Flags<AcquireFlag> flags, std::uint32_t type, std::string name)
    : container{provider, flags, type}, container_name{std::move(name)}, generation{fork_generation()} {}

void Context::notice_fork() {
  if (mutex.wasHeldAtFork()) {
    for (const HandlesInUse* call = in_use.load(); call != nullptr; call = call->outer) {
      for (const std::atomic<std::uintptr_t>& slot : call->handles) {
        const std::uintptr_t handle = slot.load();
        if (handle == 0) {
          continue;
        }
        if (find_handle<CRYPT_CONTAINER>(handle).failed()) {
          refused.push_back(handle);
          continue;
        }
        // The call was on the context itself, which may have been making a key of its own, walking an enumeration or
        // gathering the parts of a split key.
        abandon(container.exchange_key);
        abandon(container.signature_key);
        abandon(container.enumerations);
        abandon(container.pending_split);
      }
    }
    in_use = nullptr;
    mutex.settled();
  }
  if (container.carrier != nullptr && container.carrier->held_elsewhere()) {
    // Its holder's carrier lock stays taken here, as the carrier cache knows: it gives the child an object of its own.
    static_cast<void>(new CarrierRef{std::move(container.carrier)});  // Never freed: its holder was at work with it.
    container.check_carrier = false;
    unusable = open_container(container, container_name, container.flags - AcquireFlag::NewKeyset);
  }
  generation.store(fork_generation(), std::memory_order_release);
}

Status init_carrier_context(CSP_CALL_CTX& call) {
  // Once it is made, nobody takes the lock again. A child forked while a thread of the parent was making it gets the
  // lock afresh, and makes its own.
  if (call.provider.carrier_layer_made) {
    return {};
  }
  const std::scoped_lock lock{call.provider.carrier_mutex};
  if (call.provider.carrier_layer == nullptr) {
    auto layer = kcar_init(call);
    if (layer.failed()) {
      return traced(NTE_PROVIDER_DLL_FAIL, "kcar_init failed");
    }
    call.provider.carrier_layer = *std::move(layer);
    call.provider.carrier_layer_made = true;
  }
  return {};
}

Expected<HCRYPTPROV> CoreAcquireContext(const AcquireRequest& request) {
  RETURN_IF_FAILED(check_flags(request.flags));
  ASSIGN_OR_RETURN(std::string provider_name, find_provider_name(request));
  ASSIGN_OR_RETURN(Provider* const provider, shared_provider());
  RETURN_IF_FAILED(provider->self_tests.verdict());

  const auto context =
      std::make_shared<Context>(*provider, request.flags, request.provider_type, std::string{request.container_name});
  CRYPT_CONTAINER& container = context->container;
  container.provider_name = std::move(provider_name);
  if (!container.is_provider_wide() || !request.container_name.empty()) {
    RETURN_IF_FAILED(open_container(container, request.container_name, request.flags));
  }
  if (request.flags.has(AcquireFlag::DeleteKeyset)) {
    return HCRYPTPROV{0};
  }
  return add_handle<CRYPT_CONTAINER>({context, {context, &container}});
}

}  // namespace krsdk::csp
