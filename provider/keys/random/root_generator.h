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

  /// Held while the sources are registered, which reads settings that may wait for another process, so a fork does
  /// not wait for it.
  std::mutex sources_mutex;
  std::shared_ptr<SUPSYS_LIST> sources;  ///< Made on first use.

  /// In a forked child, whose only thread is the one that forked: a registration that a thread of the parent had under
  /// way is not going on here, and may have left the list half changed, so the child registers a list of its own.
  void renew_in_child() {
    if (sources_mutex.try_lock()) {
      sources_mutex.unlock();
      return;
    }
    std::construct_at(&sources);  // The parent's list is neither closed nor freed: its registration never ends here.
    std::construct_at(&sources_mutex);
  }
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
