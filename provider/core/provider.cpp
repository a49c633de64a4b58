#include "provider/core/provider.h"

#include <pthread.h>

#include <memory>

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

Expected<Provider*> shared_provider() {
  static Immortal<std::mutex> creation;
  static Immortal<std::unique_ptr<Provider>> provider;
  // A creation takes a while and may wait for another process, so a fork does not wait for it: the child starts with a
  // lock of its own, and makes a provider of its own if none was made before the fork. The forking thread never holds
  // it.
  [[maybe_unused]] static const int renewedInAChild =
      pthread_atfork(nullptr, nullptr, [] { std::construct_at(&*creation); });

  const std::scoped_lock lock{*creation};
  if (*provider == nullptr) {
    ASSIGN_OR_RETURN(*provider, create_provider());
    start_tester((*provider)->self_tests);
  }
  return provider->get();
}

std::string get_provider_param_path(std::string_view provider_name, std::string_view value_name) {
  return fmt::format(R"(\cryptography\Defaults\Provider\{}\{})", provider_name, value_name);
}

}  // namespace krsdk::csp
