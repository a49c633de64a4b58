#pragma once

#include <cstdint>

// The user-interface plug-in. The provider finds its entries by name among the symbols of the process, so a host
// that shows windows exports them; where one is missing, every window that needs it fails as on a silent context.
//
// Texts are UTF-8, and are the provider's: they live only for the call. An answer of 0 means go on, or agreed.

namespace krsdk::csp {

enum class UiMessageType : std::uint16_t {
  Information = 1,
  Warning = 2,
  Question = 3,
};

inline constexpr std::uint32_t kUiWaitWithoutLimit = 0xFFFFFFFF;

/// How a window that may close by itself learns when. The plug-in calls `wait` while the window is shown: 0 means close
/// it now, `SCARD_W_CANCELLED_BY_USER` (0x8010006E) that the wait ran out. Each call waits at most `count` periods.
struct UiMessageWait {
  std::uint32_t (*wait)(void* data);
  void* data;
  std::uint32_t count;  ///< `kUiWaitWithoutLimit` never runs out.
  std::uint32_t period_ms;
};

struct UiMessage {
  void* owner;  ///< The window to show it over; null for none.
  std::uint16_t language;
  UiMessageType type;
  const char* title;
  const char* text;
  UiMessageWait wait;  ///< Only for `UiDisplayMessageAuto`.
};

extern "C" {
/// Shows a message and answers when the user closes it.
using UiDisplayMessageExEntry = std::uint32_t(const UiMessage* message);
/// The same for a message that also closes when `message->wait` says so. `carrier` is the provider's own.
using UiDisplayMessageAutoEntry = std::uint32_t(void* carrier, const UiMessage* message);
}

inline constexpr const char* kUiDisplayMessageEx = "UiDisplayMessageEx";
inline constexpr const char* kUiDisplayMessageAuto = "UiDisplayMessageAuto";

}  // namespace krsdk::csp
