#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "provider/keys/random/generator.h"

namespace krsdk::csp {

class SUPSYS_LIST;

/// The provider's share of random generation.
struct ProviderRandom {
  std::unique_ptr<CRYPT_PRSG> root;
  std::atomic<std::uint32_t> root_seedings = 0;

  std::mutex sources_mutex;
  std::shared_ptr<SUPSYS_LIST> sources;  ///< Made on first use.
};

/// Makes the provider's root generator, seeds it from the operating system and the time, and tests it.
Status CreateRootPRSG(CSP_CALL_CTX& call);

// A failure of these two marks the call as critical.
Status seed_root(CSP_CALL_CTX& call, ByteView seed, Flags<SeedOrigin> origins = {});
/// From the root generator itself, whichever generator the call context names.
Expected<SecretBytes> draw_from_root(CSP_CALL_CTX& call, std::size_t size);

/// Seeds `generator` from the root generator, whose origins it inherits.
Status InitFromRootPRSG(CSP_CALL_CTX& call, CRYPT_PRSG& generator);

}  // namespace krsdk::csp
