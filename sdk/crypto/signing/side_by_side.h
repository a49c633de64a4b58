#pragma once

#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "sdk/crypto/cryptor.h"

namespace krsdk {

/// Feeds one stream to two digests, so that they take the time of one. Each gets every chunk, whole and in order.
///
/// A short stream is fed to both on the calling thread. Once a stream proves long, the first digest goes on being fed
/// on the calling thread, and the second on a thread of this object's own, from copies of the chunks that it may lag
/// behind by a few: waiting for each other chunk by chunk would cost much of what they gain on a busy machine. The copy
/// is made by whichever thread is free for it first. The thread ends with this object, however the stream ended, and
/// whatever it had yet to take in is dropped.
///
/// The two digests must be separate objects, since they are driven at the same time.
class SideBySide {
 public:
  SideBySide(HashFunction& first, HashFunction& second) : first_{first}, second_{second} {}
  SideBySide(const SideBySide&) = delete;
  SideBySide& operator=(const SideBySide&) = delete;
  ~SideBySide() = default;

  /// Returns once neither digest needs the caller's bytes any more. Throws what the first digest throws, or what the
  /// second threw on an earlier chunk.
  void update(ByteView chunk);
  /// Returns once the second digest has taken in every chunk. Throws what it threw.
  void finish();

  // After a failure, neither may be called again.

 private:
  /// Below this much, a thread costs more than it saves.
  static constexpr std::size_t kLongStream = 256 * 1024;
  /// Chunks that the second digest may lag behind: their copies take at most 4 MiB of a file.
  static constexpr std::size_t kLag = 16;

  void start();
  void updateOnTwoThreads(ByteView chunk);
  /// Unless the second thread has begun to, copies the lent chunk; else waits until it has.
  void settleLent(std::unique_lock<std::mutex>& lock);
  /// Feeds the second digest with every chunk handed over, until it fails or is stopped.
  void feedSecond(const std::stop_token& stop);
  /// Copies the lent chunk into the next free copy, unlocked meanwhile, and lets go of it either way.
  void copyLent(std::unique_lock<std::mutex>& lock);
  /// Waits until `done` holds or the second digest has failed, and throws its failure.
  template <typename Condition>
  void awaitSecond(std::unique_lock<std::mutex>& lock, Condition done);

  HashFunction& first_;
  HashFunction& second_;
  std::size_t fedAlone_ = 0;

  std::mutex mutex_;
  std::condition_variable_any changed_;
  /// Copies `takenIn_` up to `copied_`, modulo their number, wait for the second digest, oldest first.
  std::array<Bytes, kLag> copies_;
  std::size_t copied_ = 0;
  std::size_t takenIn_ = 0;
  std::optional<ByteView> lent_;      ///< The caller's bytes, not yet copied. Their copy is to come next.
  bool copying_ = false;              ///< One of the threads is copying the lent bytes.
  std::exception_ptr secondFailure_;  ///< Once it is set, the second thread has let go of everything.
  /// Last, so that it is stopped and joined before the rest goes.
  std::jthread secondThread_;
};

}  // namespace krsdk
