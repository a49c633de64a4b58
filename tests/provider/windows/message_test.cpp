#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <optional>
#include <thread>

#include <gmock/gmock.h>

#include "provider/carriers/container/current_params.h"
#include "provider/carriers/fs/reader_table.h"
#include "provider/carriers/modules/description.h"
#include "provider/carriers/reader/api/carrier_api.h"
#include "provider/carriers/windows/messages.h"
#include "provider/carriers/windows/questions.h"
#include "provider/carriers/windows/reader_message.h"
#include "provider/carriers/windows/window_parameters.h"
#include "provider/carriers/windows/window_texts.h"
#include "provider/core/handles.h"
#include "provider/keys/pairs/user_keys.h"
#include "provider/support/paths.h"
#include "provider/support/resources.h"
#include "tests/provider/split/split_test.h"
#include "tests/support/certificates.h"
#include "tests/support/child_process.h"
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

// Once the user is to be told of it, a stored key whose certificate is near its end signs after a notice, and one whose
// certificate has ended signs no more. Without the setting, validity is not looked at.
TEST(ExpiringKeys, SignAfterANoticeUntilTheirCertificateEnds) {
  constexpr const char* kPassword = "1234";
  const Bytes key = createContainer("abc", kPassword);
  const auto noticeDays = [](std::optional<std::int64_t> days) {
    if (days) {
      ASSERT_OK(support_registry_put_long(kKeyExpirationNoticeDays, *days));
    } else {
      static_cast<void>(support_registry_delete_param(kKeyExpirationNoticeDays));
    }
  };
  const auto certifyFor = [&](std::chrono::seconds validity) {
    noticeDays(std::nullopt);
    const Context context = openContainer("abc", kPassword);
    Key own;
    check(CryptGetUserKey(context, AT_SIGNATURE, own.out()));
    const Bytes certificate = certificateFor(key, nullptr, validity);
    const CRYPT_DATA_BLOB blob{static_cast<std::uint32_t>(certificate.size()),
                               const_cast<std::uint8_t*>(certificate.data())};
    check(CryptSetKeyParam(own, KP_CERTIFICATE, reinterpret_cast<const std::uint8_t*>(&blob), 0));
    noticeDays(30);
  };
  const auto signingError = [&] { return test::signingError(openContainer("abc", kPassword, 0), key); };

  certifyFor(std::chrono::seconds{-60});
  EXPECT_EQ(signingError(), CERT_E_EXPIRED);
  noticeDays(std::nullopt);
  EXPECT_EQ(signingError(), ERROR_SUCCESS);

  certifyFor(std::chrono::days{1});
  ui::expectMessage("may be used until", SCARD_W_CANCELLED_BY_USER);
  EXPECT_EQ(signingError(), ERROR_SUCCESS);  // Whatever the answer: it is a notice.
  EXPECT_EQ(ui::pending(), 0U);
  certifyFor(std::chrono::days{60});
  EXPECT_EQ(signingError(), ERROR_SUCCESS);  // No window is expected.
  noticeDays(std::nullopt);
}

TEST(MessageTexts, TakeTheirFillingsAsTextAndNeverAsAFormat) {
  EXPECT_EQ(include_strings_to_string("On %s, enter the %s.", "host %n%s", "PIN"), "On host %n%s, enter the PIN.");
  EXPECT_EQ(include_strings_to_string("No places", "host", "PIN"), "No places");
  EXPECT_EQ(include_strings_to_string("%s %s %s", "a", "b"), "a b %s");
}

/// Writes a message catalogue of `texts` to `path`, as the platform's own tool makes one.
void writeCatalogue(const std::filesystem::path& path,
                    const std::vector<std::pair<std::uint32_t, std::string>>& texts) {
  std::filesystem::create_directories(path.parent_path());
  const std::filesystem::path source = path.string() + ".msg";
  {
    std::ofstream out{source};
    out << "$quote \"\n$set 1\n";
    for (const auto& [id, text] : texts) {
      out << id << " \"" << text << "\"\n";
    }
  }
  ASSERT_EQ(std::system(("gencat '" + path.string() + "' '" + source.string() + "'").c_str()), 0);
}

/// Prints texts of the provider and of its file readers, as they are in the message locale that it is given: what a
/// person reads, then what names the keys directory's reader to the rest of the system, and whether a container can be
/// made on that reader by its name.
const ChildRoutine printTexts{"printTexts", [](const ChildArguments& arguments) {
                                ASSERT_NE(std::setlocale(LC_MESSAGES, arguments.at(0).c_str()), nullptr);
                                for (const std::uint32_t id : {kMessageTitle, kTitleSuffix}) {
                                  std::cout << valueOf(kcar_get_export_utf8_string(id)) << '\n';
                                }
                                const Context context = openContainer("abc");
                                const SUPSYS_CONTEXT& reader = *valueOf(carrier_of_handle(context))->reader;
                                std::cout << valueOf(supsys_get_string(reader, {TextTable::Title, 0})) << '\n'
                                          << valueOf(supsys_nickname(reader)) << '\n'
                                          << valueOf(supsys_name(reader)) << '\n'
                                          << valueOf(rdr_info_carrier_type(reader)) << '\n'
                                          << file_reader_text(FileReaderText::Drive) << '\n'
                                          << acquireError(R"(\\.\DUZUREV\xyz)", CRYPT_NEWKEYSET | CRYPT_SILENT)
                                          << std::endl;
                              }};

// A catalogue changes what a person reads, and never the names by which the rest of the system knows a reader.
TEST(MessageCatalogues, TakeThePlaceOfTheBuiltInTextsInTheLanguageOfTheMessages) {
  createContainer("abc");
  const std::filesystem::path messages = csp_get_paths().messages;
  const std::filesystem::path locales = messages.parent_path().parent_path();
  writeCatalogue(messages / "libcsp.cat", {{kMessageTitle, "Nachricht"}});
  writeCatalogue(locales / "C.utf8" / "LC_MESSAGES" / "libcsp.cat", {{kMessageTitle, "Meldung"}});
  writeCatalogue(messages / "librdrfat12.cat",
                 {{4096, "Diskettenlaufwerk"}, {8192, "Lokaler Datentraeger"}, {8193, "LOKAL"}, {8962, "LOKAL"}});
  const auto texts = [](const std::string& locale) {
    ChildProcess child{printTexts, {locale}};
    std::vector<std::string> lines;
    while (const std::optional<std::string> line = child.readLine()) {
      lines.push_back(*line);
    }
    EXPECT_EQ(child.wait(), 0);
    return lines;
  };
  // A text that a catalogue lacks is the built-in one.
  EXPECT_EQ(texts("C"), (std::vector<std::string>{"Nachricht", "Key carrier", "Lokaler Datentraeger", "DUZUREV",
                                                  "DUZUREV", "DUZUREV", "Disk drive", "0"}));
  // The file readers have no catalogue in this language, and fall back to the default one.
  EXPECT_EQ(texts("C.utf8"), (std::vector<std::string>{"Meldung", "Key carrier", "Lokaler Datentraeger", "DUZUREV",
                                                       "DUZUREV", "DUZUREV", "Disk drive", "0"}));
  std::filesystem::remove_all(locales);
}

// A host may fork while a thread of its own looks a text up: the child looks its own up.
TEST(MessageCatalogues, AForkedChildLooksTextsUpWhateverAThreadOfItsParentWasDoing) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  const Catalogue absent{.file = "libabsent.cat"};
  const auto lookUp = [&] { EXPECT_STATUS(support_resource_string(absent, 1), ERROR_RESOURCE_NOT_PRESENT); };
  EXPECT_TRUE(forkAmongCalls(100, 1000, lookUp));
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

TEST_F(ReaderMessages, AnswerNoWaitThatComesAfterThemWithAnythingButARefusal) {
  std::promise<void> shown;
  std::thread late;
  std::uint32_t lateAnswer = 0;
  const auto never = [](void* /*data*/) { return 0; };
  ui::expect(ui::WindowKind::AutoMessage, [&](const ui::Window& window) {
    // The plug-in keeps the wait, and calls it on a thread of its own once the message has returned.
    late = std::thread{[wait = window.message->wait, &lateAnswer, returned = shown.get_future()] {
      returned.wait();
      lateAnswer = wait.wait(wait.data);
    }};
    return ERROR_SUCCESS;
  });
  EXPECT_OK(Carrier_ShowMessage(caller, {"Touch the card", 1, never, &lateAnswer, {}}));
  shown.set_value();
  late.join();
  EXPECT_EQ(lateAnswer, ERROR_INVALID_PARAMETER);
}

// The reader's polling thread and the plug-in that shows the message are the parent's: a child that the host forks
// meanwhile does not wait for them.
TEST_F(ReaderMessages, AreNotWaitedForInAForkedChild) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  const auto never = [](void* /*data*/) { return 0; };
  ui::expect(ui::WindowKind::AutoMessage, [&](const ui::Window& window) {
    const int outcome = runForked([&] {
      ::alarm(kForkedChildPatienceSeconds);
      EXPECT_EQ(window.message->wait.wait(window.message->wait.data), ERROR_INVALID_PARAMETER);
    });
    EXPECT_EQ(outcome, 0) << (outcome == -SIGALRM ? "the child waited for ever" : "");
    return ERROR_SUCCESS;
  });
  int unused = 0;
  EXPECT_OK(Carrier_ShowMessage(caller, {"Touch the card", 1, never, &unused, {}}));
}

struct SplitKeyDeletion : SplitTest {
  static constexpr const char* kMain = R"(\\.\DUZUREV\main)";
};

TEST_F(SplitKeyDeletion, OffersThePartsOnlyToWhoHoldsTheContainersPassword) {
  for (const bool presented : {false, true}) {
    SCOPED_TRACE(presented);
    {
      const Context context = acquire(kMain, CRYPT_NEWKEYSET | CRYPT_SILENT);
      const Parts parts = Parts::create("AB");
      ASSERT_EQ(giveParts(context, PP_SET_PIN, parts.handles()), ERROR_SUCCESS);
      generateKey(context, AT_SIGNATURE);
      writeParts(context, parts);
    }
    const Context holder = acquire(kMain, 0);
    if (presented) {
      ASSERT_EQ(presentPin(holder, ""), ERROR_SUCCESS);
      ui::expectMessage("Delete them", ERROR_SUCCESS);
    }
    ASSERT_EQ(acquireError(kMain, CRYPT_DELETEKEYSET), ERROR_SUCCESS);
    EXPECT_EQ(acquireError(partName('A')), presented ? NTE_BAD_KEYSET : ERROR_SUCCESS);
    EXPECT_EQ(ui::pending(), 0U);
    std::ranges::for_each(kMedia, emptyMedium);
  }
}

}  // namespace
}  // namespace krsdk::test
