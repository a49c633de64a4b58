#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <krsdk/csp/ui_plugin.h>

// A user-interface plug-in that shows nothing: the test lists the windows that it expects, in order, and how each is
// answered. The answer may call back into the provider as a plug-in would, also from another thread. A window that is
// not expected fails the test and is cancelled. It needs `USES test_scripted_plugin`.

namespace krsdk::test::ui {

enum class WindowKind { Message, AutoMessage, Pin, Sign, SelectReader, SelectContainer };

/// A reader as the selection window lists it.
struct ListedReader {
  std::string name;
  void* item;
  std::vector<std::uint32_t> appletErrors;
  std::vector<std::string> appletTitles;
  std::vector<std::string> appletTexts;
  std::vector<const void*> iconKeys;
  std::string term;  ///< What the reader calls an applet.
  std::string nickname;
};

struct Window {
  WindowKind kind;
  const csp::UiMessage* message = nullptr;
  void* context = nullptr;  ///< What the callbacks take.
  const csp::UiPinWindowConfig* config = nullptr;
  const csp::UiSignRecord* sign = nullptr;
  const csp::UiSelectReaderRequest* select = nullptr;
  const csp::UiSelectContainerRequest* containers = nullptr;
  char* chosenName = nullptr;  ///< Of `csp::kUiContainerNameSize` bytes.

  /// Types a PIN into the window, as its user would.
  std::uint32_t typePin(const char* pin, std::uint8_t options = 0) const;
  /// Gives the credential a new text, on the authority of the current one if it is given.
  std::uint32_t changePin(const char* pin, std::optional<std::pair<std::uint8_t, std::string>> current = {}) const;
  csp::UiCredentialState state() const;
  /// Walks the selection window's list to its end.
  std::vector<ListedReader> readers() const;
  /// Walks the container-selection window's list to its end.
  std::vector<csp::UiContainerItem> listContainers() const;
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
