#include "tests/provider/cards/card_certificates.h"

// A process that dies at any command of a card, on readers that the other card tests do not model.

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
  token.tellsLengths = true;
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
  token.fixedSizes = false;
}

}  // namespace
}  // namespace krsdk::test
