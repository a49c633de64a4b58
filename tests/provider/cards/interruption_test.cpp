#include "tests/provider/cards/card_certificates.h"

// A process that dies at any command of a card, on readers that the other card tests do not model, or while it deletes.

namespace krsdk::test {
namespace {

using card::kPin;

INSTANTIATE_TEST_SUITE_P(OnEveryCard, Certificates, kEveryCard);

TEST_P(Certificates, ThatDieWhileTheyAreStoredOnAnyReaderLeaveAContainerThatSignsWithTheOldOrTheNew) {
  const Bytes first = certificateFor(key);
  // It fits where the first did.
  const Bytes second = sameSizeCertificate(key, first);
  const auto empty = token.folders;
  for (const bool tellsLengths : {true, false}) {
    SCOPED_TRACE(tellsLengths ? "a reader that gives file lengths" : "a reader that cannot give a file's length");
    token.folders = empty;
    token.tellsLengths = tellsLengths;
    dieWhileStoring(first, std::nullopt);
    token.fixedSizes = true;
    dieWhileStoring(second, first);
    token.fixedSizes = false;
  }
}

TEST_P(Certificates, OnACardWhoseFilesKeepTheirFirstSizeAreGivenRoomForTheOldAndTheNewFromTheStart) {
  token.fixedSizes = true;
  const Bytes first = certificateFor(key);
  const auto untouched = files();
  const std::uint32_t stored = storeCertificate(openContainer("abc", kPin), first);
  if (GetParam().has(csp::FkcFlag::KeepsKeyInfo)) {
    ASSERT_EQ(stored, ERROR_SUCCESS);  // In a file of its own.
    dieWhileStoring(sameSizeCertificate(key, first), first);
  } else if (GetParam().isEmpty()) {
    // The header that would hold it, with the keys' descriptions, cannot grow; and nothing is written before that
    // shows.
    EXPECT_EQ(stored, NTE_TOKEN_KEYSET_STORAGE_FULL);
    EXPECT_EQ(files(), untouched);
  } else {
    // It fits, alone, where the sealed header and its copy lay.
    ASSERT_EQ(stored, ERROR_SUCCESS);
    EXPECT_EQ(storedCertificate(openContainer("abc", kPin)), first);
  }
}

TEST_P(Certificates, ThatDieWhileTheirContainerIsDeletedLeaveItWholeOrGone) {
  const Bytes certificate = certificateFor(key);
  ASSERT_EQ(storeCertificate(openContainer("abc", kPin), certificate), ERROR_SUCCESS);
  token.folders = withCopiesLeftMarked(token.folders);
  const auto before = token.folders;

  // Deletes it with `trouble` before every command, and gives the result.
  const auto deleteDespite = [&](const std::function<std::uint32_t(std::uint32_t)>& trouble) {
    token.folders = before;
    token.reset();
    static_cast<void>(openContainer("abc", kPin));  // The deletion is silent, and takes the PIN that this gave.
    token.interference = trouble;
    const std::uint32_t result = acquireError("abc", CRYPT_DELETEKEYSET | CRYPT_SILENT);
    token.interference = nullptr;
    token.reset();
    if (const std::uint32_t open = acquireError("abc"); open == ERROR_SUCCESS) {
      EXPECT_NE(result, ERROR_SUCCESS);
      const Context reopened = openContainer("abc", kPin);
      EXPECT_TRUE(signsUnder(reopened, key));
      EXPECT_EQ(storedCertificate(reopened), certificate);
    } else {
      EXPECT_EQ(open, NTE_BAD_KEYSET);
      const Context created = newContainer("abc", kPin);
      EXPECT_TRUE(signsUnder(created, generateSignatureKey(created)));
    }
    EXPECT_TRUE(signsUnder(openContainer("xyz", kPin), otherKey));
    return result;
  };

  // A card that refuses to remove files or folders keeps what the deletion has overwritten.
  EXPECT_NE(deleteDespite([](std::uint32_t code) {
              const bool removes = code == csp::READER_FUN_FILE_UNLINK || code == csp::READER_FUN_FOLDER_CLEAR;
              return removes ? std::uint32_t{ERROR_ACCESS_DENIED} : std::uint32_t{ERROR_SUCCESS};
            }),
            ERROR_SUCCESS);
  for (std::size_t dieAt = 0;; ++dieAt) {
    SCOPED_TRACE(testing::Message() << "dying at command " << dieAt);
    std::size_t calls = 0;
    bool died = false;
    const std::uint32_t result = deleteDespite([&](std::uint32_t) {
      died = died || calls++ == dieAt;
      return died ? SCARD_E_NO_SMARTCARD : ERROR_SUCCESS;
    });
    if (!died) {
      EXPECT_EQ(result, ERROR_SUCCESS);
    }
    if (!died || testing::Test::HasFailure()) {
      break;
    }
  }
}

}  // namespace
}  // namespace krsdk::test
