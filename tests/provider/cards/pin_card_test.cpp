#include <array>
#include <atomic>
#include <functional>
#include <latch>
#include <thread>

#include "tests/provider/cards/card_test.h"

namespace krsdk::test {
namespace {

using namespace csp;
using card::kPin;

struct PinCard : CardTest {
  PinCard() { token.reset(); }

  const Bytes key = createContainer("abc", kPin);
};

TEST_F(PinCard, CountsWrongPinsAndIsUnblockedByThePuk) {
  const Context context = openContainer("abc");
  EXPECT_EQ(signingError(context, key), NTE_SILENT_CONTEXT);
  EXPECT_EQ(presentPin(context, "123"), SCARD_E_INVALID_CHV);
  EXPECT_EQ(token.pin.tries, card::kTries);
  for (const CspError refusal : {SCARD_W_WRONG_CHV, SCARD_W_WRONG_CHV, SCARD_W_CHV_BLOCKED}) {
    EXPECT_EQ(presentPin(context, "0000"), refusal);
  }
  EXPECT_EQ(presentPin(context, kPin), SCARD_W_CHV_BLOCKED);

  EXPECT_EQ(perform(context, {AuthOperation::RestoreDefault, {kPinKind, ""}, {}}), SCARD_E_UNSUPPORTED_FEATURE);
  EXPECT_EQ(perform(context, {AuthOperation::ClearTries, {kPinKind, ""}, {kPukKind, "11111111"}}), SCARD_W_WRONG_CHV);
  EXPECT_EQ(perform(context, {AuthOperation::ClearTries, {kPinKind, ""}, {kPukKind, "87654321"}}), ERROR_SUCCESS);
  EXPECT_EQ(presentPin(context, kPin), ERROR_SUCCESS);
  token.reset();  // The kept PIN logs in again.
  EXPECT_TRUE(signsUnder(context, key));

  EXPECT_EQ(perform(context, {AuthOperation::Logout, {}, {kPinKind, ""}}), ERROR_SUCCESS);
  EXPECT_EQ(signingError(context, key), NTE_SILENT_CONTEXT);
}

TEST_F(PinCard, ThatAnswersALoginAsOnlyTheProviderWouldUnderstandRefusesThePinWithACodeOfTheSystem) {
  const Context context = openContainer("abc");
  const std::pair<CspError, CspError> answers[] = {
      {READER_TRANSFER_ENDED, NTE_FAIL},
      {READER_NEEDS_CHOICE, NTE_FAIL},
      {READER_LOGIN, SCARD_W_CARD_NOT_AUTHENTICATED},
  };
  for (const auto& [answer, reported] : answers) {
    token.interference = card::SimulatedCard::answering(READER_FUN_LOGIN_EX, answer);
    EXPECT_EQ(presentPin(context, kPin), reported) << std::hex << answer;
  }
  token.interference = nullptr;
  EXPECT_EQ(presentPin(context, kPin), ERROR_SUCCESS);
}

TEST_F(PinCard, ChangesItsPinWithOrWithoutTheOldOne) {
  for (const bool needsOldPin : {false, true}) {
    token.passwordFeatures.set(ReaderPasswordFlag::ChangeNeedsOldPin, needsOldPin);
    token.pin.text = "1234";
    const Context context = openContainer("abc");
    ASSERT_EQ(presentPin(context, "1234", CRYPT_PIN_SAVE | CRYPT_PIN_MEMORY_ONLY), ERROR_SUCCESS);
    EXPECT_EQ(changePin(context, "5678"), ERROR_SUCCESS);
    EXPECT_EQ(presentPin(context, "1234"), SCARD_W_WRONG_CHV);
    EXPECT_EQ(presentPin(context, "5678"), ERROR_SUCCESS);

    EXPECT_EQ(perform(context, {AuthOperation::Text, {kPinKind, "9999"}, {kPinKind, "1234"}}), SCARD_W_WRONG_CHV);
    EXPECT_EQ(perform(context, {AuthOperation::Text, {kPinKind, "9999"}, {kPinKind, "5678"}}), ERROR_SUCCESS);
    EXPECT_EQ(token.pin.text, "9999");
  }
}

TEST_F(PinCard, ChangedByTheProviderLeavesNoKeptCopyOfTheOldPinToBePresented) {
  token.passwordFeatures.set(ReaderPasswordFlag::PinRestoresDefaultLogin);
  const Bytes other = createContainer("def", kPin);
  const struct {
    CRYPT_AUTH_CHANGE change;
    const char* newPin;
    std::uint32_t changerSigning;  ///< The changer keeps a new PIN that it was given.
  } changes[] = {
      {{AuthOperation::Text, {kPinKind, "5678"}, {kPinKind, "123456"}}, "5678", ERROR_SUCCESS},
      {{AuthOperation::RestoreDefault, {kPinKind, ""}, {kPinKind, "5678"}}, kPin, NTE_SILENT_CONTEXT},
  };
  for (const auto& [change, newPin, changerSigning] : changes) {
    SCOPED_TRACE(newPin);
    const Context context = openContainer("abc", token.pin.text.c_str());
    const Context changer = openContainer("def");
    ASSERT_EQ(perform(changer, change), ERROR_SUCCESS);
    EXPECT_EQ(token.pin.text, newPin);
    token.reset();
    EXPECT_EQ(signingError(context, key), NTE_SILENT_CONTEXT);
    EXPECT_EQ(signingError(changer, other), changerSigning);
    EXPECT_EQ(token.pin.tries, card::kTries);
    ASSERT_EQ(presentPin(context, newPin), ERROR_SUCCESS);
    EXPECT_TRUE(signsUnder(context, key));
  }
}

TEST_F(PinCard, ChangedElsewhereSpendsOneTryOnTheKeptAndSavedCopiesOfTheOldPin) {
  const Bytes other = createContainer("def", kPin);
  const Context context = openContainer("abc");
  ASSERT_EQ(presentPin(context, kPin, CRYPT_PIN_SAVE), ERROR_SUCCESS);
  const Context alongside = openContainer("def", kPin);
  token.pin.text = "5678";
  token.reset();
  EXPECT_EQ(signingError(context, key), NTE_SILENT_CONTEXT);
  EXPECT_EQ(token.pin.tries, card::kTries - 1);
  EXPECT_EQ(signingError(alongside, other), NTE_SILENT_CONTEXT);
  EXPECT_EQ(signingError(openContainer("abc"), key), NTE_SILENT_CONTEXT);
  EXPECT_EQ(token.pin.tries, card::kTries - 1);
}

TEST_F(PinCard, ReportsAChangeThatItWantsAnotherLoginForAsNotAuthenticated) {
  const Context context = openContainer("abc", kPin);
  token.interference = card::SimulatedCard::answering(READER_FUN_AUTH_CHANGE_EX, READER_LOGIN_PUK);
  EXPECT_EQ(perform(context, {AuthOperation::Text, {kPinKind, "9999"}, {kPinKind, "123456"}}),
            SCARD_W_CARD_NOT_AUTHENTICATED);
  token.interference = nullptr;
  EXPECT_EQ(token.pin.text, kPin);
}

TEST_F(PinCard, ThatIsRemovedOrExchangedSignsNothingAndItsPinIsForgotten) {
  const Context context = openContainer("abc", kPin);
  token.removed = true;
  EXPECT_EQ(signingError(context, key), SCARD_W_REMOVED_CARD);

  token.removed = false;
  token.reset();
  EXPECT_EQ(signingError(context, key), NTE_SILENT_CONTEXT);
  ASSERT_EQ(presentPin(context, kPin), ERROR_SUCCESS);
  EXPECT_TRUE(signsUnder(context, key));

  // The key is in memory by now.
  token.removed = true;
  EXPECT_EQ(signingError(context, key), SCARD_W_REMOVED_CARD);
  token.removed = false;
  token.serial = "0002";
  token.reset();
  EXPECT_EQ(signingError(context, key), SCARD_W_REMOVED_CARD);
  EXPECT_EQ(token.session.loggedIn, AuthKind::None);
}

TEST_F(PinCard, ThatResetsAtAnyCallOfALoadIsRestored) {
  for (int resetAt = 1, calls = 1; resetAt <= calls; ++resetAt) {
    const Context context = openContainer("abc", kPin);
    calls = 0;
    token.interference = [&](std::uint32_t) {
      if (++calls == resetAt) {
        token.reset();
      }
      return ERROR_SUCCESS;
    };
    EXPECT_EQ(signingError(context, key), ERROR_SUCCESS) << "reset at call " << resetAt;
    token.interference = nullptr;
    ASSERT_EQ(token.folders.at("").files.size(), 0U) << "reset at call " << resetAt;
  }
}

TEST_F(CardTest, APinThatStaysBlockedEndsTheUnblocking) {
  configure(R"(parameters\AuthPositions)", 0x00222);
  const Bytes key = createContainer("abc", kPin);
  const Context context = openContainer("abc");
  ASSERT_EQ(perform(context, {AuthOperation::Text, {}, {kPukKind, "87654321"}}), ERROR_SUCCESS);
  ASSERT_EQ(presentPin(context, kPin), ERROR_SUCCESS);

  int rounds = 0;
  token.reset();
  token.interference = [&](std::uint32_t code) {
    token.pin.tries = 0;
    rounds += code == READER_FUN_CLEAR_TRIES ? 1 : 0;
    return ERROR_SUCCESS;
  };
  EXPECT_EQ(signingError(context, key), NTE_SILENT_CONTEXT);
  token.interference = nullptr;
  EXPECT_THAT(rounds, testing::AllOf(testing::Gt(0), testing::Le(20)));
}

// A second creation of "abc", or an open of it, comes while the first creation has its context and no key yet: once the
// first has been acquired, or from a search of the card that is held at its first lock of the reader until then.
TEST_F(CardTest, KeepsTheKeyOfTheFirstOfTwoCreationsAtOnce) {
  const struct {
    const char* name;
    std::uint32_t flags;
    bool heldInSearch;
    std::uint32_t acquired;
    std::uint32_t generated;  ///< Once the first has its key.
  } seconds[] = {
      {"creation", CRYPT_NEWKEYSET, false, NTE_EXISTS},
      {"silent creation", CRYPT_NEWKEYSET | CRYPT_SILENT, false, NTE_EXISTS},
      {"creation that searched meanwhile", CRYPT_NEWKEYSET, true, NTE_EXISTS},
      {"open", CRYPT_SILENT, false, NTE_BAD_KEYSET},
      {"creation in another process", CRYPT_NEWKEYSET | CRYPT_PRIVATE_CONTAINER, false, ERROR_SUCCESS, NTE_EXISTS},
  };
  for (const auto& second : seconds) {
    SCOPED_TRACE(second.name);
    std::latch start{1};
    std::latch searching{1};
    std::latch goOn{1};
    std::atomic<std::thread::id> held;
    token.interference = [&](std::uint32_t code) {
      if (code == READER_FUN_LOCK && held.load() == std::this_thread::get_id()) {
        held = std::thread::id{};
        searching.count_down();
        goOn.wait();
      }
      return std::uint32_t{ERROR_SUCCESS};
    };

    Context first;
    Context other;
    std::uint32_t acquired = ERROR_SUCCESS;
    std::jthread secondThread{[&] {
      start.wait();
      acquired = errorOf(CryptAcquireContextA(other.out(), "abc", nullptr, PROV_GOST_2012_256, second.flags));
    }};
    if (second.heldInSearch) {
      held = secondThread.get_id();
      start.count_down();
      searching.wait();
      first = newContainer("abc", kPin);
      goOn.count_down();
    } else {
      first = newContainer("abc", kPin);
      start.count_down();
    }
    secondThread.join();
    token.interference = nullptr;
    EXPECT_EQ(acquired, second.acquired);

    const Bytes key = generateSignatureKey(first);
    if (acquired == ERROR_SUCCESS) {
      Key otherKey;
      EXPECT_EQ(errorOf(CryptGenKey(other, AT_SIGNATURE, 0, otherKey.out())), second.generated);
    }
    other = {};
    first = {};
    EXPECT_TRUE(signsUnder(openContainer("abc", kPin), key));
    EXPECT_EQ(token.folders.size(), 2U);
    ASSERT_EQ(acquireError("abc", CRYPT_DELETEKEYSET | CRYPT_SILENT), ERROR_SUCCESS);
  }
}

// Another process may delete the container while a context holds it open: it takes the reader, deletes the folder
// and lets the reader go. Whichever step of the context locks the reader next finds the container gone, not the card.
TEST_F(PinCard, WhoseContainerIsDeletedUnderAContextAnswersThatTheContainerIsGone) {
  Bytes signing = key;
  const std::pair<const char*, std::function<std::uint32_t(HCRYPTPROV)>> steps[] = {
      {"signature", [&signing](HCRYPTPROV context) { return signingError(context, signing); }},
      {"public key info",
       [](HCRYPTPROV context) {
         alignas(CERT_PUBLIC_KEY_INFO) std::array<std::uint8_t, 512> info{};
         auto length = static_cast<std::uint32_t>(info.size());
         auto* record = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(info.data());
         return errorOf(CryptExportPublicKeyInfo(context, AT_SIGNATURE, X509_ASN_ENCODING, record, &length));
       }},
      {"user key",
       [](HCRYPTPROV context) {
         Key userKey;
         return errorOf(CryptGetUserKey(context, AT_SIGNATURE, userKey.out()));
       }},
      {"key generation",
       [](HCRYPTPROV context) {
         Key newKey;
         return errorOf(CryptGenKey(context, AT_SIGNATURE, 0, newKey.out()));
       }},
  };
  std::vector<std::uint32_t> undisturbed;
  for (std::uint32_t deleteAt = 0, locks = 0; deleteAt <= locks; ++deleteAt) {
    const Context context = openContainer("abc", kPin);
    locks = 0;
    token.interference = [&](std::uint32_t code) {
      if (code == READER_FUN_LOCK && ++locks == deleteAt) {
        std::erase_if(token.folders, [](const auto& folder) { return !folder.first.empty(); });
        token.session.folder.clear();
        token.session.file.reset();
      }
      return ERROR_SUCCESS;
    };
    for (std::size_t index = 0; index < std::size(steps); ++index) {
      const auto& [name, step] = steps[index];
      const std::uint32_t answer = step(context);
      if (deleteAt == 0) {
        undisturbed.push_back(answer);
      } else {
        EXPECT_THAT(answer, testing::AnyOf(undisturbed[index], NTE_BAD_KEYSET))
            << name << ", deleted at lock " << deleteAt;
      }
    }
    token.interference = nullptr;
    static_cast<void>(acquireError("abc", CRYPT_DELETEKEYSET | CRYPT_SILENT));
    signing = createContainer("abc", kPin);
  }
  EXPECT_THAT(undisturbed, testing::Each(ERROR_SUCCESS));
}

// A PIN step after the context has let the reader go, whose folder it remembers as open: the capture that opens it
// again finds the container gone, whether it went before the step or at the step's one lock of the reader.
TEST_F(PinCard, WhoseContainerIsDeletedBeforeAPinStepAnswersThatTheContainerIsGone) {
  Bytes signing = key;
  const auto keptPin = [&signing] {
    Context context = openContainer("abc", kPin);
    EXPECT_TRUE(signsUnder(context, signing));
    return context;
  };
  const auto loggedOut = [&keptPin] {
    Context context = keptPin();
    EXPECT_EQ(perform(context, {AuthOperation::Logout, {}, {kPinKind, ""}}), ERROR_SUCCESS);
    return context;
  };
  const struct {
    const char* name;
    std::function<Context()> before;
    std::function<std::uint32_t(HCRYPTPROV)> step;
  } steps[] = {
      {"the right PIN after a logout", loggedOut, [](HCRYPTPROV context) { return presentPin(context, kPin); }},
      {"a wrong PIN after a logout", loggedOut, [](HCRYPTPROV context) { return presentPin(context, "0000"); }},
      {"a change with the PIN kept", keptPin, [](HCRYPTPROV context) { return changePin(context, "5678"); }},
  };
  const auto deleteFolders = [this] {
    std::erase_if(token.folders, [](const auto& folder) { return !folder.first.empty(); });
  };
  for (const auto& [name, before, step] : steps) {
    for (const bool atTheLock : {false, true}) {
      SCOPED_TRACE(testing::Message() << name << (atTheLock ? ", deleted at the step's lock" : ", deleted before"));
      {
        const Context context = before();
        if (atTheLock) {
          token.interference = [&](std::uint32_t code) {
            if (code == READER_FUN_LOCK) {
              deleteFolders();
            }
            return std::uint32_t{ERROR_SUCCESS};
          };
        } else {
          deleteFolders();
        }
        EXPECT_EQ(step(context), NTE_BAD_KEYSET);
        token.interference = nullptr;
      }
      token.reset();
      token.pin = {kPin};
      // The container is made again, under another key, for the next step.
      static_cast<void>(acquireError("abc", CRYPT_DELETEKEYSET | CRYPT_SILENT));
      signing = createContainer("abc", kPin);
    }
  }
}

}  // namespace
}  // namespace krsdk::test
