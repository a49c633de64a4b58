#pragma once

#include <chrono>

#include <krsdk/task.h>

namespace krsdk {

/// Who waits for a background job. At exit every job is cancelled and joined, whichever kind it is.
enum class JobKind {
  Work,     ///< `waitForBackgroundWork` waits for it.
  Service,  ///< Nobody does: it runs for as long as it likes, and must return promptly once cancelled.
};

/// Runs `job` on a thread of its own, so that a job which waits for another can never starve it. What the job throws
/// is dropped. `stop` cancels it.
void runInBackground(std::function<void()> job, JobKind kind = JobKind::Work, std::stop_source stop = {});

/// The cancellation of the job that the calling thread runs. On a thread of the host it never fires.
std::stop_token currentCancellation();

/// Throws `CancellationError` if the calling job has been cancelled.
void checkCancellation();

/// Sleeps for `period`; false if the calling job was cancelled first.
bool sleepUnlessCancelled(std::chrono::nanoseconds period);

/// Shields the calling job from cancellation while it lives, for a step that must not be left half done.
class CancellationShield {
 public:
  CancellationShield();
  CancellationShield(const CancellationShield&) = delete;
  CancellationShield& operator=(const CancellationShield&) = delete;
  ~CancellationShield();

 private:
  const std::stop_token* shielded_;
};

/// Starts blocking `work` as a task. The work outlives the call, so it captures by value.
template <typename Work, typename T = std::invoke_result_t<Work&>>
Task<T> startTask(Work work) {
  auto state = std::make_shared<detail::TaskState<T>>();
  std::stop_source stop;
  runInBackground([state, work = std::move(work)]() mutable { state->finish(Result<T>::of(work)); }, JobKind::Work,
                  stop);
  return {std::move(state), std::move(stop)};
}

}  // namespace krsdk
