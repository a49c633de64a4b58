#pragma once

#include <utility>

#include "platform/base/background.h"
#include "platform/base/files.h"

// Only the SDK's own error types leave a public call. What the code beneath throws for a file, a lock or the user store
// is turned here into the `FileError` of its cause, which is what a host can test for.

namespace krsdk {

/// Within a `catch` handler: throws the error being handled, or the `FileError` for it if it is a file, lock or store
/// failure.
[[noreturn]] void rethrowForHost();

/// Runs the work of a public call, and gives what it returns. Each folder is judged once in it.
template <typename Work>
decltype(auto) publicCall(Work&& work) {
  const JudgedFolders judged;
  try {
    return std::forward<Work>(work)();
  } catch (...) {
    rethrowForHost();
  }
}

/// `startTask` for a public call.
template <typename Work>
auto startPublicTask(Work work) {
  return startTask([work = std::move(work)]() mutable { return publicCall(work); });
}

}  // namespace krsdk
