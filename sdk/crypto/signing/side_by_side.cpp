#include "sdk/crypto/signing/side_by_side.h"

#include <system_error>

namespace krsdk {

void SideBySide::update(ByteView chunk) {
  if (secondThread_.joinable()) {
    updateOnTwoThreads(chunk);
    return;
  }
  first_.update(chunk);
  second_.update(chunk);
  fedAlone_ += chunk.size();
  if (fedAlone_ >= kLongStream) {
    start();
  }
}

void SideBySide::finish() {
  if (secondThread_.joinable()) {
    std::unique_lock lock{mutex_};
    awaitSecond(lock, [this] { return takenIn_ == copied_; });
  }
}

void SideBySide::start() {
  try {
    secondThread_ = std::jthread{[this](const std::stop_token& stop) { feedSecond(stop); }};
  } catch (const std::system_error&) {
    // Out of threads: the rest is fed on this one, and takes longer.
  }
}

void SideBySide::updateOnTwoThreads(ByteView chunk) {
  std::unique_lock lock{mutex_};
  awaitSecond(lock, [this] { return copied_ - takenIn_ < kLag; });
  lent_ = chunk;
  lock.unlock();
  changed_.notify_all();

  std::exception_ptr failure;
  try {
    first_.update(chunk);
  } catch (...) {
    failure = std::current_exception();
  }
  // Whatever happened, the caller's bytes must be copied or let go of before they go.
  lock.lock();
  settleLent(lock);
  if (failure) {
    std::rethrow_exception(failure);
  }
}

void SideBySide::settleLent(std::unique_lock<std::mutex>& lock) {
  if (lent_ && !copying_) {
    copyLent(lock);
    changed_.notify_all();
    return;
  }
  changed_.wait(lock, [this] { return !lent_ || secondFailure_; });
}

void SideBySide::feedSecond(const std::stop_token& stop) {
  std::unique_lock lock{mutex_};
  while (changed_.wait(lock, stop, [this] { return takenIn_ < copied_ || (lent_ && !copying_); }) &&
         !stop.stop_requested()) {
    try {
      if (takenIn_ == copied_) {
        copyLent(lock);
        changed_.notify_all();
      }
      const Bytes& copy = copies_[takenIn_ % kLag];
      lock.unlock();
      second_.update(copy);
      lock.lock();
    } catch (...) {
      if (!lock.owns_lock()) {
        lock.lock();
      }
      secondFailure_ = std::current_exception();
      changed_.notify_all();
      return;
    }
    ++takenIn_;
    changed_.notify_all();
  }
}

void SideBySide::copyLent(std::unique_lock<std::mutex>& lock) {
  const ByteView chunk = *lent_;
  Bytes& copy = copies_[copied_ % kLag];
  copying_ = true;
  lock.unlock();
  std::exception_ptr failure;
  try {
    copy.assign(chunk.begin(), chunk.end());
  } catch (...) {
    failure = std::current_exception();
  }
  lock.lock();
  copying_ = false;
  lent_.reset();
  if (failure) {
    std::rethrow_exception(failure);
  }
  ++copied_;
}

template <typename Condition>
void SideBySide::awaitSecond(std::unique_lock<std::mutex>& lock, Condition done) {
  changed_.wait(lock, [&] { return secondFailure_ || done(); });
  if (secondFailure_) {
    std::rethrow_exception(secondFailure_);
  }
}

}  // namespace krsdk
