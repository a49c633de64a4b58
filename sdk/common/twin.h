#pragma once

#include "platform/base/background.h"
#include "platform/services.h"

namespace krsdk {

/// Makes the callback twin of an operation: `deliver(sign(transaction, user), queue, callback);`
template <typename T>
void deliver(Task<T> task, TargetQueue queue, Callback<T> callback) {
  if (!queue) {
    queue = platform::app()->mainQueue();
  }
  // Even a finished task is awaited on another thread, so that no queue can run the callback inside the call.
  runInBackground([task = std::move(task), queue = std::move(queue), callback = std::move(callback)] {
    queue->async([callback, result = task.result()] { callback(result); });
  });
}

}  // namespace krsdk
