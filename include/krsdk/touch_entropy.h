#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <krsdk/export.h>

namespace krsdk::platform {

struct Touch {
  std::chrono::microseconds sincePrevious;
  /// How far it fell from the moving target, in points.
  int x;
  int y;
};

/// A screen on which the user taps a moving target, to give the crypto provider randomness. The provider asks for it
/// only if its configuration prefers that to the operating system. By default there is none, as if the user cancelled.
class KRSDK_API TouchEntropyScreen {
 public:
  virtual ~TouchEntropyScreen() = default;

  /// Shows the screen on the main thread and hands each touch to `collect`, one at a time, until that returns true.
  /// Blocks until then; returning earlier cancels, as it should when the user gives up or `timeout` passes.
  virtual void show(const std::function<bool(const Touch&)>& collect, std::chrono::seconds timeout) = 0;
};

/// A null pointer takes the screen away.
KRSDK_API void use(std::shared_ptr<TouchEntropyScreen> service);

}  // namespace krsdk::platform
