#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <krsdk/secret_bytes.h>
#include <krsdk/touch_entropy.h>

#include "provider/support/status.h"

namespace krsdk::csp {

/// This many bytes of touches are worth one seed block. No fewer can be judged by the statistical tests.
inline constexpr std::size_t kTouchBytesPerSeedBlock = 43;

/// Makes one byte of each touch, in batches. A batch that does not look random is dropped, and another is collected.
class TouchCollector {
 public:
  explicit TouchCollector(std::size_t size) : size_{size} {}

  /// True once a batch has been accepted.
  bool bio_next_step(const platform::Touch& touch);

  bool complete() const { return bytes_.size() == size_; }
  ByteView bytes() const { return bytes_.view(); }

 private:
  bool batch_looks_random() const;

  std::size_t size_;
  std::size_t touches_ = 0;
  std::uint32_t previous_delay_ = 0;
  std::vector<std::uint32_t> xs_;
  std::vector<std::uint32_t> ys_;
  std::vector<std::uint32_t> delays_;
  SecretBytes bytes_;
};

/// Fills `output`, of at least `kTouchBytesPerSeedBlock` bytes, from the host's touch screen.
/// `SCARD_W_CANCELLED_BY_USER` if the user gives up, or there is no such screen.
Status bio_rndm(MutableByteView output);

}  // namespace krsdk::csp
