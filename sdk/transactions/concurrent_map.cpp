#include "sdk/transactions/concurrent_map.h"

#include <algorithm>
#include <future>

#include "platform/base/background.h"
#include "platform/base/files.h"

namespace krsdk {
namespace {

/// Threads that take positions from one counter, and share one cancellation.
class WorkerGroup {
 public:
  WorkerGroup(std::size_t count, const std::function<void(std::size_t)>& work) : count_{count}, work_{work} {}

  void run(std::size_t workerCount) {
    const std::stop_callback followCaller{currentCancellation(), [this] { stop_.request_stop(); }};
    // Those that did start must be awaited even if the system has no thread for the rest.
    recordingFailure([&] {
      while (workers_.size() < workerCount) {
        startWorker();
      }
    });
    for (const std::future<void>& worker : workers_) {
      worker.wait();
    }
    if (failure_) {
      std::rethrow_exception(failure_);
    }
  }

 private:
  void startWorker() {
    const auto worker = std::make_shared<std::packaged_task<void()>>([this] {
      const JudgedFolders judged{judged_};  // The workers are part of the caller's call.
      while (const auto position = takePosition()) {
        recordingFailure([&] { work_(*position); });
      }
    });
    workers_.push_back(worker->get_future());
    runInBackground([worker] { (*worker)(); }, JobKind::Work, stop_);
  }

  std::optional<std::size_t> takePosition() {
    const std::scoped_lock lock{mutex_};
    return failure_ || next_ == count_ ? std::nullopt : std::optional{next_++};
  }

  void recordingFailure(const std::function<void()>& step) {
    const auto outcome = Result<void>::of(step);
    if (outcome.ok()) {
      return;
    }
    if (const std::scoped_lock lock{mutex_}; !failure_) {
      failure_ = outcome.error();
    }
    stop_.request_stop();
  }

  const std::size_t count_;
  const std::function<void(std::size_t)>& work_;
  const std::shared_ptr<JudgedFolders::Memo> judged_ = JudgedFolders::ofThisThread();
  std::stop_source stop_;
  std::vector<std::future<void>> workers_;

  std::mutex mutex_;
  std::size_t next_ = 0;
  std::exception_ptr failure_;
};

}  // namespace

void concurrentForEach(std::size_t count, std::size_t maxConcurrentTasks,
                       const std::function<void(std::size_t position)>& work) {
  WorkerGroup{count, work}.run(std::min(count, maxConcurrentTasks));
}

}  // namespace krsdk
