#include "provider/core/provider.h"

#include <memory>

#include "platform/base/fork_safe_mutex.h"
#include "platform/base/immortal.h"
#include "provider/support/config.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

constexpr std::int64_t kLowestKcLevel = 1;
constexpr std::int64_t kHighestKcLevel = 3;

std::uint32_t configured_kc_level() {
  const std::int64_t level = support_registry_get_long(R"(\config\KCLevel)").value_or(kLowestKcLevel);
  return static_cast<std::uint32_t>(level >= kLowestKcLevel && level <= kHighestKcLevel ? level : kLowestKcLevel);
}

LPCRYPT_PARAMS configured_cipher_set(std::string_view key, ParameterKind default_kind) {
  const LPCRYPT_PARAMS set = FindeOIDPointer(support_registry_get_string(key).value_or(""));
  return set != nullptr && set->is_gost28147() ? set : connect_container_lpcrypt_params(default_kind);
}

void read_settings(Provider& provider) {
  provider.kc_level = configured_kc_level();
  provider.strengthened_key_usage_control =
      support_registry_get_bool(R"(\config\parameters\StrengthenedKeyUsageControl)").value_or(false);
  provider.attestation_restriction =
      support_registry_get_bool(R"(\config\parameters\AttestationRestriction)").value_or(false);
  if (const auto reader = support_registry_get_string(R"(\config\parameters\ReaderDefault)"); reader.ok()) {
    provider.reader_default = *reader;
  }
  provider.cipher_set = configured_cipher_set(R"(\config\OID\cipher)", ParameterKind::Cipher89);
  provider.cipher_set_2012 = configured_cipher_set(R"(\config\OID\cipher_2012)", ParameterKind::Cipher2012);
}

}  // namespace

Expected<std::unique_ptr<Provider>> create_provider() {
  auto provider = std::make_unique<Provider>();
  read_settings(*provider);
  RETURN_IF_FAILED(provider->self_tests.run());
  CSP_CALL_CTX call{*provider};
  RETURN_IF_FAILED(traced(CreateRootPRSG(call), "CreateRootPRSG failed"));
  return provider;
}

namespace {

struct SharedProvider {
  std::mutex creation;
  std::unique_ptr<Provider> provider;
};

SharedProvider& shared() {
  static Immortal<SharedProvider> shared;
  return *shared;
}

/// In a forked child, whose only thread is the one that forked: a creation, or a setting up of the shared provider's
/// carriers or its random sources, that another thread of the parent had under way is not going on here, and the
/// child makes its own.
void renewInAChild() {
  SharedProvider& state = shared();
  std::construct_at(&state.creation);
  if (state.provider != nullptr) {
    std::construct_at(&state.provider->carrier_mutex);
    state.provider->random.renew_in_child();
  }
}

// Made and registered at load, before any thread can fork: a child forked while another thread made them would wait
// for that thread for ever at its own first use. A creation and a setting up of the carriers take a while and read
// settings that may wait for another process, so a fork does not wait for them: the child starts with locks of its
// own. The forking thread never holds them.
[[maybe_unused]] const int renewedInAChild = (shared(), registerForkHandlers(nullptr, nullptr, renewInAChild));

}  // namespace

Expected<Provider*> shared_provider() {
  SharedProvider& state = shared();
  const std::scoped_lock lock{state.creation};
  if (state.provider == nullptr) {
    ASSIGN_OR_RETURN(state.provider, create_provider());
    start_tester(state.provider->self_tests);
  }
  return state.provider.get();
}

std::string get_provider_param_path(std::string_view provider_name, std::string_view value_name) {
  return fmt::format(R"(\cryptography\Defaults\Provider\{}\{})", provider_name, value_name);
}

}  // namespace krsdk::csp
