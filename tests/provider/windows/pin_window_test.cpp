#include <cstring>
#include <thread>

#include "tests/provider/cards/card_test.h"
#include "tests/support/scripted_plugin.h"

namespace krsdk::test {
namespace {

using namespace csp;
using card::kPin;

/// A card whose PIN nobody has presented yet, and a context that may show windows.
struct PinWindow : CardTest {
  PinWindow() { token.reset(); }
  ~PinWindow() override { EXPECT_EQ(ui::pending(), 0U); }

  const Bytes key = createContainer("abc", kPin);
  const Context context = openContainer("abc", nullptr, 0);
};

TEST_F(PinWindow, TakesAWrongThenARightPinAndSigns) {
  ui::expect(ui::WindowKind::Pin, [&](const ui::Window& window) {
    EXPECT_EQ(window.config->kind, UiPinWindowKind::Current);
    EXPECT_STREQ(window.config->title, "PIN - Key carrier");
    EXPECT_EQ(window.state().flags & kUiCredentialNeeded, kUiCredentialNeeded);
    EXPECT_EQ(window.typePin("0000"), SCARD_W_WRONG_CHV);
    EXPECT_EQ(window.state().tries_left, card::kTries - 1);
    EXPECT_EQ(window.typePin(kPin), ERROR_SUCCESS);
    EXPECT_EQ(window.state().flags & kUiCredentialNeeded, 0U);
    return ERROR_SUCCESS;
  });
  EXPECT_TRUE(signsUnder(context, key));
  EXPECT_EQ(token.pin.tries, card::kTries);
}

TEST_F(PinWindow, TakesThePinFromAnotherThread) {
  ui::expect(ui::WindowKind::Pin, [&](const ui::Window& window) {
    std::uint32_t answer = 0;
    std::thread{[&] { answer = window.typePin(kPin); }}.join();
    return answer;
  });
  EXPECT_TRUE(signsUnder(context, key));
}

TEST_F(PinWindow, ThatIsCancelledSignsNothingAndTakesNoLateAnswer) {
  ui::Window closed{ui::WindowKind::Pin};
  ui::expect(ui::WindowKind::Pin, [&](const ui::Window& window) {
    closed = window;
    return SCARD_W_CANCELLED_BY_USER;
  });
  EXPECT_EQ(signingError(context, key), SCARD_W_CANCELLED_BY_USER);
  EXPECT_EQ(closed.typePin(kPin), ERROR_INVALID_PARAMETER);
  UiCredentialState state{};
  EXPECT_EQ(closed.config->get_auth_info(nullptr, &state), NTE_BAD_UID);

  EXPECT_EQ(signingError(openContainer("abc"), key), NTE_SILENT_CONTEXT);  // Shows no window.
}

TEST_F(PinWindow, TakesThePinFromAContextThatAnswersForItUntilItCloses) {
  const Context answering = acquire();
  const auto deliver = [&](HCRYPTPROV through, std::uint8_t kind, void* window, const char* pin) {
    const UiPinAnswer answer{0x22, 0, static_cast<std::uint32_t>(std::strlen(pin)), 0, pin, 0};
    CRYPT_PIN_DESCRIPTOR descriptor{CRYPT_PIN_WINDOW_ANSWER, {nullptr}};
    descriptor.window = {kind, window, &answer};
    return setParameter(through, PP_SET_PIN, &descriptor);
  };
  void* shown = nullptr;
  ui::expect(ui::WindowKind::Pin, [&](const ui::Window& window) {
    shown = window.context;
    EXPECT_EQ(window.config->code, 0x22U);
    EXPECT_EQ(deliver(answering, 2, nullptr, kPin), NTE_BAD_KEY_STATE);  // Nothing is attached yet.
    EXPECT_EQ(deliver(answering, 1, &shown, kPin), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(deliver(answering, 1, window.context, kPin), ERROR_SUCCESS);
    EXPECT_EQ(deliver(context, 2, nullptr, kPin), NTE_BAD_TYPE);
    EXPECT_EQ(deliver(answering, 2, nullptr, "0000"), SCARD_W_WRONG_CHV);
    return deliver(answering, 2, nullptr, kPin);
  });
  EXPECT_TRUE(signsUnder(context, key));
  EXPECT_EQ(deliver(answering, 2, nullptr, kPin), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(deliver(answering, 3, shown, kPin), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(deliver(answering, 0, nullptr, kPin), ERROR_SUCCESS);
  EXPECT_EQ(deliver(answering, 2, nullptr, kPin), NTE_BAD_KEY_STATE);
}

TEST_F(PinWindow, ChangesThePinOnTheAuthorityOfTheOldOne) {
  const Context changing = openContainer("abc", kPin, 0);
  ui::expect(ui::WindowKind::Pin, [&](const ui::Window& window) {
    EXPECT_EQ(window.config->kind, UiPinWindowKind::New);
    EXPECT_EQ(window.changePin("4321", std::pair{std::uint8_t{0x77}, std::string{kPin}}), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(window.changePin("4321", std::pair{static_cast<std::uint8_t>(window.config->code), std::string{kPin}}),
              ERROR_SUCCESS);
    return ERROR_SUCCESS;
  });
  const CRYPT_PIN_DESCRIPTOR ask{CRYPT_PIN_ASK, {nullptr}};
  EXPECT_EQ(setParameter(changing, PP_CHANGE_PIN, &ask), ERROR_SUCCESS);
  EXPECT_EQ(token.pin.text, "4321");
  EXPECT_EQ(setParameter(openContainer("abc", nullptr, CRYPT_SILENT), PP_CHANGE_PIN, &ask), NTE_SILENT_CONTEXT);
}

TEST_F(CardTest, ShowsTheDocumentToConfirmAndSignsOnlyIfItIsConfirmed) {
  configure(R"(parameters\EnableDTBSDisplay)", 1);
  const Bytes key = createContainer("abc", kPin);
  const Context context = openContainer("abc", kPin, 0);
  for (const std::uint32_t answer : {SCARD_W_CANCELLED_BY_USER, ERROR_SUCCESS}) {
    ui::expect(ui::WindowKind::Sign, [&](const ui::Window& window) {
      EXPECT_EQ(window.sign->with_pin, 0U);
      EXPECT_STREQ(window.config->title, "Confirm the signature - Key carrier");
      return answer;
    });
    EXPECT_EQ(signingError(context, key), answer);
  }
  EXPECT_EQ(ui::pending(), 0U);
}

}  // namespace
}  // namespace krsdk::test
