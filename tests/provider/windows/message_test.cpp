#include <atomic>

#include <gmock/gmock.h>

#include "provider/carriers/container/current_params.h"
#include "provider/carriers/windows/messages.h"
#include "provider/carriers/windows/questions.h"
#include "provider/carriers/windows/reader_message.h"
#include "provider/carriers/windows/window_parameters.h"
#include "provider/core/handles.h"
#include "tests/support/key_container.h"
#include "tests/support/scripted_plugin.h"

namespace krsdk::test {
namespace {

using namespace csp;

struct Messages : ProviderTest {
  ~Messages() override { EXPECT_EQ(ui::pending(), 0U); }

  CRYPT_CONTAINER silent{*provider, {AcquireFlag::VerifyContext, AcquireFlag::Silent}};
};

TEST_F(Messages, AskTheUserUnlessNobodyCanBeAsked) {
  ui::expectMessage("Delete them", ERROR_SUCCESS);
  EXPECT_TRUE(carrier_delete_parts(call, container));
  ui::expectMessage("Delete them", SCARD_W_CANCELLED_BY_USER);
  EXPECT_FALSE(carrier_delete_parts(call, container));
  ui::expectMessage("Reader 1: the carrier in this reader is to be formatted", ERROR_SUCCESS);
  EXPECT_OK(ask_carrier_format(call, container, "Reader 1"));
  ui::expectMessage("read from the key container", SCARD_W_CANCELLED_BY_USER);
  EXPECT_STATUS(carrier_wnd_read(call, container), SCARD_W_CANCELLED_BY_USER);
  ui::expect(ui::WindowKind::Message, [](const ui::Window& window) {
    EXPECT_EQ(window.message->type, UiMessageType::Information);
    EXPECT_STREQ(window.message->text, kAutoFormatWarning.data());
    EXPECT_STREQ(window.message->title, "Message - Key carrier");
    return ERROR_SUCCESS;
  });
  EXPECT_TRUE(auto_format_warning(call, container));
  ui::expect(ui::WindowKind::Message, [](const ui::Window& window) {
    EXPECT_EQ(window.message->type, UiMessageType::Information);
    EXPECT_THAT(window.message->text, testing::HasSubstr("may be used until 2030-01-31 12:00 UTC only"));
    return SCARD_W_CANCELLED_BY_USER;
  });
  key_expiry_notice(call, container, "2030-01-31 12:00 UTC");

  EXPECT_FALSE(carrier_delete_parts(call, silent));
  EXPECT_FALSE(auto_format_warning(call, silent));
  EXPECT_STATUS(carrier_wnd_write(call, silent), NTE_SILENT_CONTEXT);
  EXPECT_STATUS(downgrade_secure_level_wnd(call, silent), NTE_SILENT_CONTEXT);
}

TEST(MessageTexts, TakeTheirFillingsAsTextAndNeverAsAFormat) {
  EXPECT_EQ(include_strings_to_string("On %s, enter the %s.", "host %n%s", "PIN"), "On host %n%s, enter the PIN.");
  EXPECT_EQ(include_strings_to_string("No places", "host", "PIN"), "No places");
  EXPECT_EQ(include_strings_to_string("%s %s %s", "a", "b"), "a b %s");
}

struct ReaderMessages : ProviderTest {
  ~ReaderMessages() override { EXPECT_EQ(ui::pending(), 0U); }

  const Bytes key = createContainer("abc");
  const Context context = openContainer("abc", nullptr, 0);
  const std::shared_ptr<current_params> carrier = valueOf(carrier_of_handle(context));
  CallerRecord caller{&call, carrier.get(), &container, nullptr, 0, 0, 0};
};

TEST_F(ReaderMessages, OfNoKnownTypeOrOnASilentContextShowNothing) {
  for (const std::uint32_t type : {0U, 4U}) {
    EXPECT_STATUS(Carrier_ShowMessage(caller, {"Touch the card", type, nullptr, nullptr, {}}), ERROR_INVALID_PARAMETER);
  }
  EXPECT_STATUS(Carrier_ShowMessage(caller, {nullptr, 1, nullptr, nullptr, {}}), ERROR_INVALID_PARAMETER);
  CRYPT_CONTAINER silent{*provider, {AcquireFlag::VerifyContext, AcquireFlag::Silent}};
  caller.container = &silent;
  EXPECT_STATUS(Carrier_ShowMessage(caller, {"Touch the card", 1, nullptr, nullptr, {}}), NTE_SILENT_CONTEXT);

  caller.container = &container;
  ui::expectMessage("Touch the card", ERROR_SUCCESS);
  EXPECT_OK(Carrier_ShowMessage(caller, {"Touch the card", 0x10002, nullptr, nullptr, {}}));
}

TEST_F(ReaderMessages, CloseByThemselvesOnceTheReaderSaysSo) {
  std::atomic<bool> touched = false;
  const auto isTouched = [](void* data) { return static_cast<int>(static_cast<std::atomic<bool>*>(data)->load()); };
  ui::expect(ui::WindowKind::AutoMessage, [&](const ui::Window& window) {
    EXPECT_STREQ(window.message->text, "Touch the card");
    touched = true;
    const std::uint32_t closed = window.message->wait.wait(window.message->wait.data);
    EXPECT_EQ(closed, ERROR_SUCCESS);
    return closed;
  });
  EXPECT_OK(Carrier_ShowMessage(caller, {"Touch the card", 1, isTouched, &touched, {}}));
  // The window took the condition, so nothing is left for the parameter that would ask it.
  container.carrier = carrier;
  EXPECT_EQ(valueOf(kcar_should_close_autownd(container)), 0U);

  carrier->close_message_window = true;
  EXPECT_EQ(valueOf(kcar_should_close_autownd(container)), 1U);
  EXPECT_EQ(valueOf(kcar_should_close_autownd(container)), 0U);
  container.carrier.reset();
  EXPECT_STATUS(kcar_should_close_autownd(container), NTE_BAD_DATA);
}

}  // namespace
}  // namespace krsdk::test
