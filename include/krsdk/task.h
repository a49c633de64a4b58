#pragma once

#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include <krsdk/export.h>
#include <krsdk/result.h>

namespace krsdk {

/// What a task fails with when it is cancelled before it could finish.
class KRSDK_API CancellationError : public std::exception {
 public:
  const char* what() const noexcept override { return "The operation was cancelled"; }
};

namespace detail {

/// Where the thread of a task leaves its result.
template <typename T>
class TaskState {
 public:
  void finish(Result<T> result) {
    const std::scoped_lock lock{mutex_};
    result_ = std::move(result);
    finished_.notify_all();
  }

  Result<T> wait() {
    if (!isOfThisProcess()) {
      // A forked child has not the thread that would finish it, which may even have held the lock at the fork.
      const std::unique_lock lock{mutex_, std::try_to_lock};
      return lock && result_ ? *result_ : Result<T>::failure(std::make_exception_ptr(CancellationError{}));
    }
    std::unique_lock lock{mutex_};
    finished_.wait(lock, [this] { return result_.has_value(); });
    return *result_;
  }

 private:
  /// False in a child that the host has forked since the task began.
  bool isOfThisProcess() const { return ::getpid() == process_; }

  const pid_t process_ = ::getpid();
  std::mutex mutex_;
  std::condition_variable finished_;
  std::optional<Result<T>> result_;
};

}  // namespace detail

/// An operation that is already running. Copies refer to the same operation, which goes on if all of them are dropped.
///
/// The operation runs in the process that started it. In a child that the host forks, a task of the parent gives what
/// it had finished with by the fork, or else fails at once with `CancellationError`.
template <typename T>
class [[nodiscard]] Task {
 public:
  Task(std::shared_ptr<detail::TaskState<T>> state, std::stop_source stop)
      : state_{std::move(state)}, stop_{std::move(stop)} {}

  /// Waits, then gives the value or throws what the operation failed with.
  T get() const { return result().get(); }
  /// Waits, and throws nothing.
  Result<T> result() const { return state_->wait(); }

  /// Aborts a running request, so that the task fails with `CancellationError`. A task that is past its last request
  /// finishes as usual.
  void cancel() const { stop_.request_stop(); }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
  std::stop_source stop_;
};

/// Somewhere to run callbacks. Implement it over the app's own event loop, or take `makeSerialQueue()`.
class KRSDK_API DispatchQueue {
 public:
  virtual ~DispatchQueue() = default;
  /// Arranges for `job` to run once. Called from any thread.
  virtual void async(std::function<void()> job) = 0;
};

/// The queue on which a callback is run. Null stands for the app's main queue.
using TargetQueue = std::shared_ptr<DispatchQueue>;

/// Receives the outcome of an operation: exactly once, on the target queue, never inside the call that started it.
template <typename T>
using Callback = std::function<void(Result<T>)>;

/// A queue that runs its jobs one at a time, in order, on a thread that exists only while there are jobs.
KRSDK_API TargetQueue makeSerialQueue();

/// Returns once every task, event report and job of a serial queue has finished, except for the caller's own.
///
/// What still runs when the process exits is cancelled and awaited; call this first to let it finish instead.
KRSDK_API void waitForBackgroundWork();

}  // namespace krsdk
