#include "provider/core/container.h"

#include <unistd.h>

#include "provider/carriers/container/container.h"
#include "provider/core/provider.h"
#include "provider/support/identity.h"
#include "provider/support/trace.h"

namespace krsdk::csp {

CRYPT_CONTAINER::CRYPT_CONTAINER(Provider& owner, Flags<AcquireFlag> acquire_flags, std::uint32_t type)
    : provider{owner}, flags{acquire_flags}, provider_type{type}, level{owner.kc_level} {}

CRYPT_CONTAINER::~CRYPT_CONTAINER() {
  static_cast<void>(kcar_close(std::move(carrier)));  // Whether the object lives on is of no concern here.
}

CRYPT_PRSG& CRYPT_CONTAINER::generator() {
  std::call_once(generator_made_, [this] {
    generator_ = std::make_unique<CRYPT_PRSG>(reinterpret_cast<std::uintptr_t>(this), level);
    CSP_CALL_CTX call{provider};
    if (InitFromRootPRSG(call, *generator_).failed()) {
      trace_error("InitFromRootPRSG failed");
    }
    if (call.critical_error) {
      provider.self_tests.fail_for_good();
    }
  });
  return *generator_;
}

LPCRYPT_PARAMS CRYPT_CONTAINER::default_cipher_params() const {
  if (parameter_sets.cipher != nullptr) {
    return parameter_sets.cipher;
  }
  const bool of_2012 = provider_type == PROV_GOST_2012_256 || provider_type == PROV_GOST_2012_512;
  return of_2012 ? provider.cipher_set_2012 : provider.cipher_set;
}

bool GetContainerPermission(const CRYPT_CONTAINER& container, KeySpec slot, ContainerRight right) {
  if (slot == KeySpec::None) {
    return true;
  }
  return (slot == KeySpec::Exchange ? container.exchange_rights : container.signature_rights).has(right);
}

void init_carrier_session_id(CRYPT_CONTAINER& container) {
  if (container.carrier_session_id == 0) {
    const std::uint32_t checksum = algorithms::crc32(asBytes(support_user_id() + std::to_string(::getpid())));
    container.carrier_session_id = std::max(checksum, 1U);
  }
}

}  // namespace krsdk::csp
