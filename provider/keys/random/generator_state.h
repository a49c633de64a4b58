#pragma once

#include <cstdint>

#include "platform/base/fork_safe_mutex.h"
#include "provider/keys/material/key_material.h"
#include "provider/keys/random/entropy.h"
#include "provider/keys/random/generator.h"
#include "provider/keys/random/statistics.h"

namespace krsdk::csp {

/// The inside of a generator.
///
/// Seeds pass through one key stream, which keys a second; that one fills the output buffer and is re-keyed after each
/// fill, while output is erased as it is handed out. So the state never tells what the generator has already given.
class CRYPT_PRSG::State {
 public:
  /// Whether a fresh buffer of output may be handed out.
  using BufferTest = bool (*)(ByteView buffer);

  explicit State(std::uint64_t personalisation, BufferTest buffer_test = TestStatRawBuf)
      : personalisation_{personalisation}, buffer_test_{buffer_test} {}

  Status seed(ByteView seed);
  Status fill(MutableByteView output);

  ForkSafeMutex mutex;  ///< Held around every use, and so across a fork.
  Flags<SeedOrigin> origins;

 private:
  friend struct GeneratorFaults;  // Damages the state as a fault in memory would.

  static constexpr std::size_t kBufferSize = 1024;

  /// A Kuznyechik key in counter mode, and the value from which its counter blocks are made.
  struct KeyStream {
    CRYPT_KEY_MATERIAL key;
    DataBlob stored_value;

    /// Fails if the key or the stored value is damaged.
    Expected<SecretBytes> draw(ByteView counter_block, std::size_t size) const;
  };

  Status start();
  Status InitRandomSeed(ByteView seed);
  Status absorb(ByteView block);
  Status FillRndBuffer();
  Status ResetStatePRSG();
  Status follow_fork();
  bool buffer_intact(std::size_t offset, std::size_t size) const;
  Status shut_down_on(Status failure);

  std::uint64_t personalisation_;
  BufferTest buffer_test_;
  bool initialised_ = false;
  KeyStream seed_stream_;
  KeyStream buffer_stream_;
  std::uint32_t refills_ = 0;  ///< Since the last seeding.
  TimeRing time_ring_;
  SecretBytes buffer_;
  SecretBytes buffer_checks_;
  std::size_t position_ = kBufferSize;
  std::uint64_t calls_served_ = 0;
  ProcessMark process_ = this_process();  ///< Where it last gave output.
};

}  // namespace krsdk::csp
