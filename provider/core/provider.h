#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "provider/core/call_context.h"
#include "provider/core/parameter_sets.h"
#include "provider/core/self_tests.h"
#include "provider/keys/random/root_generator.h"

namespace krsdk::csp {

struct CarrierLayer;

/// The provider object: what all contexts share. Its settings are read once, when it is made.
struct Provider {
  /// The protection class, 1 to 3.
  std::uint32_t kc_level = 1;
  bool strengthened_key_usage_control = false;
  /// Session keys may be exported only to attested recipients.
  bool attestation_restriction = false;
  std::optional<std::string> reader_default;
  /// The GOST 28147-89 sets of new session keys, for the provider types of 2001 and of 2012.
  LPCRYPT_PARAMS cipher_set = connect_container_lpcrypt_params(ParameterKind::Cipher89);
  LPCRYPT_PARAMS cipher_set_2012 = connect_container_lpcrypt_params(ParameterKind::Cipher2012);

  ProviderRandom random;
  SelfTests self_tests;

  /// Held while the carriers are set up. A forked child of the process gets it afresh, for the shared provider.
  std::mutex carrier_mutex;
  /// Made by `init_carrier_context`, before any carrier operation is called, and never replaced.
  std::shared_ptr<CarrierLayer> carrier_layer;
  std::atomic<bool> carrier_layer_made = false;
};

/// A provider with the configured settings, whose root generator is seeded and whose self-tests have passed.
Expected<std::unique_ptr<Provider>> create_provider();

/// The provider behind the CryptoAPI. The first call that succeeds makes it, and starts its tester.
Expected<Provider*> shared_provider();

/// Builds the carrier layer's state on first use.
Status init_carrier_context(CSP_CALL_CTX& call);

/// The configuration key of a value that belongs to one named provider.
std::string get_provider_param_path(std::string_view provider_name, std::string_view value_name);

}  // namespace krsdk::csp
