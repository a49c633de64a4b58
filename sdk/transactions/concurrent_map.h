#pragma once

#include <functional>
#include <mutex>
#include <vector>

namespace krsdk {

/// Bounds the signatures that are being made, and the requests that are in flight, for one batch.
inline constexpr std::size_t kMaxConcurrentTasks = 10;

/// Calls `work` with each position below `count`, started in order, at most `maxConcurrentTasks` at a time.
///
/// The first failure starts no more, cancels the calls that are running, and is thrown once they have ended. They are
/// cancelled along with the caller, too.
void concurrentForEach(std::size_t count, std::size_t maxConcurrentTasks,
                       const std::function<void(std::size_t position)>& work);

/// Transforms each input in that way. The outputs come in the order in which they were finished.
template <typename Input, typename Transform, typename Output = std::invoke_result_t<Transform&, const Input&>>
std::vector<Output> concurrentMap(const std::vector<Input>& inputs, std::size_t maxConcurrentTasks,
                                  Transform transform) {
  std::mutex mutex;
  std::vector<Output> outputs;
  outputs.reserve(inputs.size());
  concurrentForEach(inputs.size(), maxConcurrentTasks, [&](std::size_t position) {
    Output output = transform(inputs[position]);
    const std::scoped_lock lock{mutex};
    outputs.push_back(std::move(output));
  });
  return outputs;
}

}  // namespace krsdk
