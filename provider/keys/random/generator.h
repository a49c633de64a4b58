#pragma once

#include <cstdint>
#include <memory>

#include <krsdk/flags.h>
#include <krsdk/secret_bytes.h>

#include "provider/support/status.h"

// The provider's pseudo-random sequence generators. Any thread may use any of them.
//
// The *effective generator* of an operation is the one that the call context names, or else the one passed in.

namespace krsdk::csp {

struct CSP_CALL_CTX;

/// What a generator has been seeded from. The values are stored with the root seed.
enum class SeedOrigin : std::uint32_t {
  Jitter = 1,
  Physical = 2,
  Carrier = 4,   ///< The random status stored with a container.
  Supplied = 8,  ///< A seed handed in for one key generation, which then skips its physical reseeding.
};

/// A deterministic generator over Kuznyechik in counter mode, which folds fresh timings into every step.
class CRYPT_PRSG {
 public:
  /// Gives no output until it is seeded. `personalisation` goes into every seeding, to tell generators apart.
  CRYPT_PRSG(std::uint64_t personalisation, std::uint32_t level);
  CRYPT_PRSG(const CRYPT_PRSG&) = delete;
  CRYPT_PRSG& operator=(const CRYPT_PRSG&) = delete;
  ~CRYPT_PRSG();

  /// The protection class that it works for.
  std::uint32_t level() const { return level_; }

  /// Mixes `seed` into the state; a seed is shorter than 32 bytes, or a multiple of 32. See `InitPRSG`.
  Status seed(ByteView seed, Flags<SeedOrigin> origins);
  /// Output of this very generator, whichever the call context names. See `PRSGMakeRandom`.
  Status fill(MutableByteView output);

  Flags<SeedOrigin> origins() const;
  void add_origins(Flags<SeedOrigin> origins);
  /// Clears `origin`, and tells whether it was set.
  bool take_origin(SeedOrigin origin);

  /// Its inside, which tests also build alone to play the faults that its checks are there for.
  class State;

 private:
  std::uint32_t level_;
  std::unique_ptr<State> state_;
};

/// A generator that is not seeded yet. Level 0 is refused.
Expected<std::unique_ptr<CRYPT_PRSG>> CreatePRSGenerator(std::uint64_t personalisation, std::uint32_t level);

CRYPT_PRSG& effective_generator(CSP_CALL_CTX& call, CRYPT_PRSG& generator);

/// Seeds or reseeds `generator`. Every 256th seeding of the root generator is followed by `PRSGStatistics`.
Status InitPRSG(CSP_CALL_CTX& call, CRYPT_PRSG& generator, ByteView seed, Flags<SeedOrigin> origins = {});

/// Output of the effective generator. `NTE_FAIL` if that is not seeded, or has failed its own tests.
Status PRSGMakeRandom(CSP_CALL_CTX& call, CRYPT_PRSG& generator, MutableByteView output);
Expected<Bytes> random_bytes(CSP_CALL_CTX& call, CRYPT_PRSG& generator, std::size_t size);
Expected<SecretBytes> random_secret(CSP_CALL_CTX& call, CRYPT_PRSG& generator, std::size_t size);

inline Flags<SeedOrigin> GetPRSGInitFlags(const CRYPT_PRSG& generator) { return generator.origins(); }
inline void SetPRSGInitFlags(CRYPT_PRSG& generator, Flags<SeedOrigin> origins) { generator.add_origins(origins); }
inline bool IsInitedByCarrierPRSG(const CRYPT_PRSG& generator) { return generator.origins().has(SeedOrigin::Carrier); }

/// Reseeds `target` from `source`, whose origins it inherits.
Status MixPRSG(CSP_CALL_CTX& call, CRYPT_PRSG& source, CRYPT_PRSG& target);

/// The monobit and runs tests over the effective generator. `NTE_FAIL` if five samples in a row fail them.
Status PRSGStatistics(CSP_CALL_CTX& call, CRYPT_PRSG& generator);

}  // namespace krsdk::csp
