#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include <krsdk/csp/ui_plugin.h>

// A user-interface plug-in that shows nothing: the test lists the windows that it expects, in order, and how each is
// answered. The answer may call back into the provider as a plug-in would, also from another thread. A window that is
// not expected fails the test and is cancelled. It needs `USES test_scripted_plugin`.

namespace krsdk::test::ui {

enum class WindowKind { Message, AutoMessage };

struct Window {
  WindowKind kind;
  const csp::UiMessage* message = nullptr;
};

using Answer = std::function<std::uint32_t(const Window&)>;

/// Expects a window of `kind`.
void expect(WindowKind kind, Answer answer);

/// Expects a message or question whose text holds `text`, and answers it with `answer`.
void expectMessage(const std::string& text, std::uint32_t answer);

/// How many expected windows have not been shown.
std::size_t pending();

/// Forgets the windows that have not been shown.
void clear();

}  // namespace krsdk::test::ui
