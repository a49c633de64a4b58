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
