#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "provider/keys/random/generator.h"

namespace krsdk::csp {

class RandomSourceList;

/// The provider's share of random generation.
struct ProviderRandom {
  std::unique_ptr<CRYPT_PRSG> root;
  std::atomic<std::uint32_t> root_seedings = 0;

  std::mutex sources_mutex;
  std::shared_ptr<RandomSourceList> sources;  ///< Made on first use.
};

/// Makes the provider's root generator, seeds it from the operating system and the time, and tests it.
Status CreateRootPRSG(CSP_CALL_CTX& call);

/// Seeds `generator` from the root generator, whose origins it inherits.
Status InitFromRootPRSG(CSP_CALL_CTX& call, CRYPT_PRSG& generator);

}  // namespace krsdk::csp
