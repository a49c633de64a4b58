#include "tests/support/scripted_plugin.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <krsdk/csp/errors.h>
#include <krsdk/export.h>

namespace krsdk::test::ui {
namespace {

struct Expectation {
  WindowKind kind;
  Answer answer;
};

std::mutex mutex;
std::deque<Expectation> script;

std::uint32_t show(const Window& window) {
  std::unique_lock lock{mutex};
  if (script.empty() || script.front().kind != window.kind) {
    ADD_FAILURE() << "an unexpected window of kind " << static_cast<int>(window.kind) << ": "
                  << (window.message != nullptr && window.message->text != nullptr ? window.message->text : "");
    return SCARD_W_CANCELLED_BY_USER;
  }
  const Answer answer = std::move(script.front().answer);
  script.pop_front();
  lock.unlock();  // The answer may call back into the provider, which may show the next window.
  return answer(window);
}

}  // namespace

std::uint32_t Window::typePin(const char* pin, std::uint8_t options) const {
  const csp::UiPinAnswer answer{config->code, 0, static_cast<std::uint32_t>(std::strlen(pin)), 0, pin, options};
  return config->set_password(context, &answer);
}

std::uint32_t Window::changePin(const char* pin, std::optional<std::pair<std::uint8_t, std::string>> current) const {
  std::vector<std::uint8_t> block;
  if (current) {
    block = {current->first, 0, 0, 0};
    block.insert(block.end(), current->second.begin(), current->second.end());
    block.push_back(0);
  }
  const csp::UiProtectionAnswer answer{
      config->code, static_cast<std::uint32_t>(block.size()), static_cast<std::uint32_t>(std::strlen(pin)), 0,
      pin,          block.empty() ? nullptr : block.data()};
  return config->set_container(context, &answer);
}

csp::UiCredentialState Window::state() const {
  csp::UiCredentialState state{};
  EXPECT_EQ(config->get_auth_info(context, &state), ERROR_SUCCESS);
  return state;
}

std::vector<ListedReader> Window::readers() const {
  void* list = nullptr;
  EXPECT_EQ(select->list_open(context, &list), ERROR_SUCCESS);
  std::vector<ListedReader> listed;
  std::uint32_t size = 0;
  while (select->list_next(context, list, &size, nullptr) == ERROR_SUCCESS) {
    std::vector<std::uint8_t> record(size);
    EXPECT_EQ(select->list_next(context, list, &size, record.data()), ERROR_SUCCESS);
    csp::UiReaderInfo info{};
    std::memcpy(&info, record.data(), sizeof info);
    // The display name, the term, the title and the text of every applet position, then the nickname.
    constexpr std::size_t kNickname = 2 + 2 * csp::kUiMaxApplets;
    std::vector<std::string> texts;
    for (std::size_t at = sizeof info; texts.size() <= kNickname && at < record.size();) {
      texts.emplace_back(reinterpret_cast<const char*>(record.data() + at));
      at += texts.back().size() + 1;
    }
    texts.resize(kNickname + 1);
    std::vector<std::string> appletTitles;
    std::vector<std::string> appletTexts;
    for (std::size_t applet = 0; applet < info.applet_count; ++applet) {
      appletTitles.push_back(texts[2 + 2 * applet]);
      appletTexts.push_back(texts[3 + 2 * applet]);
    }
    listed.push_back({texts[0],
                      info.item,
                      {info.applet_errors, info.applet_errors + info.applet_count},
                      std::move(appletTitles),
                      std::move(appletTexts),
                      std::vector<const void*>(info.icon_keys, info.icon_keys + info.icon_key_count),
                      texts[1],
                      texts[kNickname]});
  }
  EXPECT_EQ(select->list_free(context, list), ERROR_SUCCESS);
  return listed;
}

std::vector<csp::UiContainerItem> Window::listContainers() const {
  void* walk = nullptr;
  EXPECT_EQ(containers->open(containers->data, &walk), ERROR_SUCCESS);
  std::vector<csp::UiContainerItem> listed;
  for (csp::UiContainerItem item{}; containers->next(containers->data, walk, &item) == ERROR_SUCCESS;) {
    listed.push_back(item);
  }
  EXPECT_EQ(containers->close(containers->data, walk), ERROR_SUCCESS);
  return listed;
}

void expect(WindowKind kind, Answer answer) {
  const std::scoped_lock lock{mutex};
  script.push_back({kind, std::move(answer)});
}

void expectMessage(const std::string& text, std::uint32_t answer) {
  expect(WindowKind::Message, [text, answer](const Window& window) {
    EXPECT_NE(std::string{window.message->text}.find(text), std::string::npos) << window.message->text;
    return answer;
  });
}

std::size_t pending() {
  const std::scoped_lock lock{mutex};
  return script.size();
}

void clear() {
  const std::scoped_lock lock{mutex};
  script.clear();
}

}  // namespace krsdk::test::ui

using krsdk::test::ui::Window;
using krsdk::test::ui::WindowKind;

extern "C" KRSDK_API std::uint32_t UiDisplayMessageEx(const krsdk::csp::UiMessage* message) {
  return krsdk::test::ui::show(Window{WindowKind::Message, message});
}

extern "C" KRSDK_API std::uint32_t UiDisplayMessageAuto(void* /*carrier*/, const krsdk::csp::UiMessage* message) {
  return krsdk::test::ui::show(Window{WindowKind::AutoMessage, message});
}

extern "C" KRSDK_API std::uint32_t UiQueryPinEx(void* context, const krsdk::csp::UiPinWindowConfig* config) {
  return krsdk::test::ui::show(Window{WindowKind::Pin, nullptr, context, config, nullptr});
}

extern "C" KRSDK_API std::uint32_t UiAskForSign(void* context, const krsdk::csp::UiSignRecord* record) {
  return krsdk::test::ui::show(Window{WindowKind::Sign, nullptr, context, record->config, record});
}

extern "C" KRSDK_API std::uint32_t UiSelectReader(void* selection, const krsdk::csp::UiSelectReaderRequest* request) {
  return krsdk::test::ui::show(Window{WindowKind::SelectReader, nullptr, selection, nullptr, nullptr, request});
}

extern "C" KRSDK_API std::uint32_t UiSelectContainer(void* /*owner*/,
                                                     const krsdk::csp::UiSelectContainerRequest* request, char* name) {
  Window window{WindowKind::SelectContainer};
  window.containers = request;
  window.chosenName = name;
  return krsdk::test::ui::show(window);
}
