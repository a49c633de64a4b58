#include "tests/provider/split/split_test.h"
#include "tests/support/bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/file_faults.h"

namespace krsdk::test {
namespace {

constexpr const char* kMain = R"(\\.\DUZUREV\main)";
constexpr std::uint32_t kMayAsk = 0;

struct SplitKey : SplitTest {
  /// Makes a key that is split 2 of 3 from the start.
  static Bytes createSplit(std::string_view media = "ABC", const char* partPin = "") {
    const Context context = acquire(kMain, CRYPT_NEWKEYSET);
    check(giveParts(context, PP_SET_PIN, Parts::create(media, partPin).handles()) == ERROR_SUCCESS);
    return generateSignatureKey(context);
  }
};

const ChildRoutine signFromPairs{"signFromPairs", [](const ChildArguments& arguments) {
                                   for (const auto* media : {"AB-", "A-C", "-BC", "CA"}) {
                                     EXPECT_EQ(signingErrorFrom(kMain, media, hex(arguments[0])), ERROR_SUCCESS);
                                   }
                                 }};

TEST_F(SplitKey, SignsFromEveryPairAndFromNoSinglePart) {
  const Bytes key = createSplit();
  EXPECT_TRUE(ChildProcess(signFromPairs, {hexString(key)}).succeeds());

  for (const auto* media : {"A--", "-B-", "--C", "AA"}) {
    EXPECT_EQ(signingErrorFrom(kMain, media, key), SCARD_W_WRONG_CHV) << media;
  }
  for (const char medium : std::string_view{"ABC"}) {
    EXPECT_EQ(signingError(openContainer(partName(medium)), key), NTE_BAD_SIGNATURE);
  }
  EXPECT_EQ(signingError(openContainer(kMain), key), SCARD_W_WRONG_CHV);

  // A context that may ask looks for the parts itself.
  emptyMedium('A');
  EXPECT_TRUE(signsUnder(acquire(kMain, kMayAsk), key));
  emptyMedium('B');
  EXPECT_EQ(signingError(acquire(kMain, kMayAsk), key), SCARD_W_WRONG_CHV);
}

TEST_F(SplitKey, NeedsThePinsOfItsPartsAndTheirTrueShares) {
  const Bytes key = createSplit("ABC", "1234");
  EXPECT_EQ(signingErrorFrom(kMain, "AB", key), NTE_BAD_KEY);
  {
    const Parts unlocked = Parts::open("AB", "1234");
    EXPECT_EQ(signingErrorFrom(kMain, "AB", key), ERROR_SUCCESS);
  }
  createContainer(partName('D'), "");
  EXPECT_EQ(signingErrorFrom(kMain, "AD", key), SCARD_W_WRONG_CHV);

  const Parts unlocked = Parts::open("AB", "1234");
  generateSignatureKey(unlocked.contexts.back());
  EXPECT_EQ(signingErrorFrom(kMain, "AB", key), NTE_BAD_KEY);
}

TEST_F(SplitKey, RefusesASplitThatNothingWouldOpen) {
  const Context context = newContainer(kMain);
  const Parts parts = Parts::create("AB");
  const std::uint32_t self = context;
  const std::uint32_t a = parts.handles()[0];
  const std::uint32_t b = parts.handles()[1];
  for (const std::uint32_t parameter : {PP_SET_PIN, PP_CHANGE_PIN}) {
    EXPECT_EQ(giveParts(context, parameter, {a, b}, 0), SCARD_W_WRONG_CHV);
    EXPECT_EQ(giveParts(context, parameter, {a, b}, 3), SCARD_W_WRONG_CHV);
    EXPECT_EQ(giveParts(context, parameter, {a, a}), SCARD_W_WRONG_CHV);
    EXPECT_EQ(giveParts(context, parameter, {a, 0}), NTE_BAD_FLAGS);
    EXPECT_EQ(giveParts(context, parameter, {a, self}), SCARD_E_INVALID_CHV);
  }
  ASSERT_EQ(presentPin(context, ""), ERROR_SUCCESS);
  const Bytes key = generateSignatureKey(context);
  EXPECT_EQ(writePart(context, a), NTE_BAD_KEY_STATE);
  EXPECT_EQ(giveParts(context, PP_SET_PIN, {a, b}), SCARD_W_WRONG_CHV);
  EXPECT_EQ(giveParts(context, PP_CHANGE_PIN, {a, b}, 2, CRYPT_PIN_SPLIT_VIRTUAL), NTE_BAD_KEY_STATE);
  EXPECT_TRUE(signsUnder(context, key));
}

TEST_F(SplitKey, IsSplitLaterSplitAgainAndMadeWhole) {
  const Bytes key = createContainer(kMain, "1234");
  ASSERT_EQ(giveParts(openContainer(kMain, "1234", kMayAsk), PP_CHANGE_PIN, Parts::create("ABC").handles()), 0U);
  EXPECT_EQ(presentPin(openContainer(kMain), "1234"), SCARD_W_WRONG_CHV);
  EXPECT_EQ(signingErrorFrom(kMain, "BC", key), ERROR_SUCCESS);

  // The signed header lists the parts as well.
  const std::uint32_t version = 4;
  ASSERT_EQ(setParameter(acquire(kMain, kMayAsk), PP_CONTAINER_VERSION, &version), ERROR_SUCCESS);
  ASSERT_EQ(giveParts(acquire(kMain, kMayAsk), PP_CHANGE_PIN, Parts::create("DE").handles(), 1, CRYPT_PIN_SPLIT_PARTS),
            ERROR_SUCCESS);
  EXPECT_EQ(signingErrorFrom(kMain, "BC", key), SCARD_W_WRONG_CHV);
  EXPECT_EQ(signingErrorFrom(kMain, "E", key), ERROR_SUCCESS);
  EXPECT_TRUE(signsUnder(openContainer(partName('D')), key));
  {
    const Context context = openContainer(kMain);
    ASSERT_EQ(giveParts(context, PP_SET_PIN, Parts::open("D").handles(), 1), ERROR_SUCCESS);
    ASSERT_EQ(changePin(context, "5678"), ERROR_SUCCESS);
  }
  EXPECT_TRUE(signsUnder(openContainer(kMain, "5678"), key));
}

TEST_F(SplitKey, LosesNothingWhenAPartFailsInANewSplit) {
  const Bytes key = createContainer(kMain, "1234");
  const Context context = openContainer(kMain, "1234", kMayAsk);
  for (const char failing : std::string_view{"ABC"}) {
    const auto before = filesIn();
    {
      const Parts parts = Parts::create("ABC");
      const FileFaults faults{Fault::DiskFull, 0, FileCalls::All, sandboxDirectory() / std::string{failing}};
      EXPECT_NE(giveParts(context, PP_CHANGE_PIN, parts.handles()), ERROR_SUCCESS);
      EXPECT_TRUE(faults.struck());
    }
    EXPECT_TRUE(filesIn() == before);
    EXPECT_TRUE(signsUnder(context, key));
    std::ranges::for_each(kMedia, emptyMedium);
  }
  EXPECT_EQ(giveParts(context, PP_CHANGE_PIN, Parts::create("ABC").handles()), ERROR_SUCCESS);
}

TEST_F(SplitKey, OpensByTheOldPartsOrTheNewWhereverANewSplitFails) {
  const Bytes key = createSplit();
  const auto saved = sandboxDirectory() / "saved";
  constexpr auto kReplace =
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing;
  std::filesystem::copy(keysDirectory(), saved, kReplace);
  for (std::size_t call = 0;; ++call) {
    SCOPED_TRACE(call);
    std::uint32_t outcome = 0;
    bool struck = false;
    {
      const Parts parts = Parts::create("DE");
      const Context context = acquire(kMain, kMayAsk);
      const FileFaults faults{Fault::DiskFull, call, FileCalls::Visible, keysDirectory()};
      outcome = giveParts(context, PP_CHANGE_PIN, parts.handles());
      struck = faults.struck();
    }
    ASSERT_EQ(signingErrorFrom(kMain, outcome == ERROR_SUCCESS ? "DE" : "AC", key), ERROR_SUCCESS);
    if (!struck) {
      EXPECT_GT(call, 0U);
      break;
    }
    std::filesystem::copy(saved, keysDirectory(), kReplace);
    std::ranges::for_each(std::string_view{"DE"}, emptyMedium);
  }
}

TEST_F(SplitKey, NeverComesToDependOnAPartThatHoldsAnotherShare) {
  const Bytes key = createSplit();
  for (const std::uint32_t flags : {kMayAsk, CRYPT_SILENT}) {
    const Context context = acquire(kMain, flags);
    ASSERT_EQ(giveParts(context, PP_SET_PIN, Parts::open("ABC").handles()), ERROR_SUCCESS);
    EXPECT_EQ(giveParts(context, PP_CHANGE_PIN, Parts::open("CBA").handles(), 3), NTE_BAD_KEYSET);
    Key replacement;
    EXPECT_EQ(errorOf(CryptGenKey(context, AT_SIGNATURE, 0, replacement.out())), NTE_BAD_KEYSET);
  }
  EXPECT_EQ(signingErrorFrom(kMain, "AB", key), ERROR_SUCCESS);
}

TEST_F(SplitKey, LeavesThePartsToASilentCallerWhoseFoldersMayTurnOutOtherwise) {
  const Bytes key = createContainer(kMain, "");
  // Both are offered the same folder.
  const std::array names{partName('A') + "-of-key-1", partName('A') + "-of-key-2"};
  {
    const Context context = openContainer(kMain);
    Parts parts;
    for (const std::string& name : names) {
      parts.contexts.push_back(newContainer(name, ""));
    }
    ASSERT_EQ(giveParts(context, PP_CHANGE_PIN, parts.handles()), ERROR_SUCCESS);
    EXPECT_TRUE(filesIn(sandboxDirectory() / "A").empty());

    EXPECT_EQ(writePart(context, context), SCARD_W_WRONG_CHV);
    EXPECT_EQ(writePart(context, newContainer(partName('B'))), SCARD_W_WRONG_CHV);
    ASSERT_EQ(setParameter(context, PP_CLEAR_PASSWORDS), ERROR_SUCCESS);
    writeParts(context, parts);
  }
  EXPECT_TRUE(signsUnder(acquire(kMain, kMayAsk), key));

  // The shares went with the context that made them.
  ASSERT_EQ(acquireError(names[1], CRYPT_DELETEKEYSET | CRYPT_SILENT), ERROR_SUCCESS);
  const Context context = openContainer(kMain);
  ASSERT_FALSE(getParameter(context, PP_SPLIT_KEY_HEADER).empty());
  EXPECT_EQ(writePart(context, newContainer(names[1], "")), NTE_BAD_KEYSET);
}

TEST_F(SplitKey, KeepsItsOldSplitUntilEveryPartOfASilentOneHoldsItsShares) {
  const Bytes key = createSplit();
  const auto presentedSilently = [](std::string_view media) {
    Context context = acquire(kMain, CRYPT_SILENT);
    check(giveParts(context, PP_SET_PIN, Parts::open(media).handles()) == ERROR_SUCCESS);
    return context;
  };
  for (const std::size_t written : {0, 1}) {
    SCOPED_TRACE(written);
    {
      const Context context = presentedSilently("AB");
      const Parts parts = Parts::create("DE");
      ASSERT_EQ(giveParts(context, PP_CHANGE_PIN, parts.handles()), ERROR_SUCCESS);
      for (std::size_t index = 0; index < written; ++index) {
        ASSERT_EQ(writePart(context, parts.handles()[index]), ERROR_SUCCESS);
      }
    }
    EXPECT_EQ(signingErrorFrom(kMain, "AB", key), ERROR_SUCCESS);
    EXPECT_TRUE(signsUnder(acquire(kMain, kMayAsk), key));
    std::ranges::for_each(std::string_view{"DE"}, emptyMedium);
  }
  // A new key waits for its shares the same way.
  generateKey(presentedSilently("ABC"), AT_KEYEXCHANGE);
  EXPECT_EQ(signingErrorFrom(kMain, "AB", key), ERROR_SUCCESS);

  {
    const Context context = presentedSilently("AB");
    const Parts parts = Parts::create("DE");
    ASSERT_EQ(giveParts(context, PP_CHANGE_PIN, parts.handles()), ERROR_SUCCESS);
    writeParts(context, parts);
  }
  EXPECT_EQ(signingErrorFrom(kMain, "DE", key), ERROR_SUCCESS);
  EXPECT_EQ(signingErrorFrom(kMain, "AB", key), SCARD_W_WRONG_CHV);
}

TEST_F(SplitKey, GivesUpASilentSplitWhenAnotherCameMeanwhile) {
  const Bytes key = createSplit();
  const Context silent = acquire(kMain, CRYPT_SILENT);
  ASSERT_EQ(giveParts(silent, PP_SET_PIN, Parts::open("AB").handles()), ERROR_SUCCESS);
  const Parts parts = Parts::create("DE");
  ASSERT_EQ(giveParts(silent, PP_CHANGE_PIN, parts.handles()), ERROR_SUCCESS);
  ASSERT_EQ(writePart(silent, parts.handles()[0]), ERROR_SUCCESS);
  {
    const Context context = acquire(kMain, kMayAsk);
    ASSERT_EQ(giveParts(context, PP_SET_PIN, Parts::open("BC").handles()), ERROR_SUCCESS);
    Parts meanwhile;
    for (const char* suffix : {"-1", "-2"}) {
      meanwhile.contexts.push_back(newContainer(partName('F') + suffix, ""));
    }
    ASSERT_EQ(giveParts(context, PP_CHANGE_PIN, meanwhile.handles()), ERROR_SUCCESS);
  }
  EXPECT_EQ(writePart(silent, parts.handles()[1]), NTE_BAD_KEY_STATE);
  EXPECT_EQ(signingErrorFrom(kMain, "DE", key), SCARD_W_WRONG_CHV);
  std::ranges::for_each(std::string_view{"DE"}, emptyMedium);
  EXPECT_TRUE(
      signsUnder(acquire(kMain, kMayAsk), key));  // From the parts that it names, which are those made meanwhile.
}

TEST_F(SplitKey, TakesASecondKeyWhenAllPartsAreAtHand) {
  const Bytes key = createSplit();
  Bytes exchangeKey;
  {
    const Context context = acquire(kMain, kMayAsk);
    Key refused;
    EXPECT_EQ(errorOf(CryptGenKey(context, AT_KEYEXCHANGE, 0, refused.out())), SCARD_W_WRONG_CHV);
    ASSERT_EQ(giveParts(context, PP_SET_PIN, Parts::open("ABC").handles()), ERROR_SUCCESS);
    generateKey(context, AT_KEYEXCHANGE);
    exchangeKey = publicKeyInfo(context, AT_KEYEXCHANGE);
  }
  emptyMedium('B');
  const Context context = acquire(kMain, kMayAsk);
  EXPECT_TRUE(signsUnder(context, key));
  EXPECT_EQ(publicKeyInfo(context, AT_KEYEXCHANGE), exchangeKey);
}

TEST_F(SplitKey, HoldsAMasterKey) {
  const auto fingerprintIn = [](HCRYPTPROV context, HCRYPTKEY key) {
    const Hash hash = hashOf(context, {});
    check(CryptHashSessionKey(hash, key, 0));
    return hashValue(hash);
  };
  for (const ALG_ID algorithm : {CALG_G28147, CALG_GR3412_2015_M, CALG_GR3412_2015_K}) {
    SCOPED_TRACE(algorithm);
    const std::string name = fmt::format("{}{:x}", kMain, algorithm);
    {
      const Context context = acquire(name.c_str(), CRYPT_NEWKEYSET);
      ASSERT_EQ(giveParts(context, PP_SET_PIN, Parts::create("ABC").handles()), ERROR_SUCCESS);
      const Key key = keyOf(context, countingBytes(32), algorithm, CRYPT_EXPORTABLE);
      check(CryptSetKeyParam(key, KP_STORE, reinterpret_cast<const std::uint8_t*>(&AT_SYMMETRIC), 0));
    }
    emptyMedium('B');
    {
      const Context context = acquire(name.c_str(), kMayAsk);
      Key key;
      check(CryptGetUserKey(context, AT_SYMMETRIC, key.out()));
      EXPECT_EQ(fingerprintIn(context, key), hashValue(hashOf(context, countingBytes(32))));
    }
    std::ranges::for_each(kMedia, emptyMedium);
  }
}

TEST_F(SplitKey, IsMadeAnewFromItsHeaderAndItsParts) {
  const Bytes key = createSplit();
  Bytes header = getParameter(openContainer(kMain), PP_SPLIT_KEY_HEADER);
  ASSERT_EQ(acquireError(kMain, CRYPT_DELETEKEYSET | CRYPT_SILENT), ERROR_SUCCESS);

  const CRYPT_DATA_BLOB blob{static_cast<std::uint32_t>(header.size()), header.data()};
  ASSERT_EQ(setParameter(newContainer(kMain), PP_SPLIT_KEY_HEADER, &blob), ERROR_SUCCESS);
  EXPECT_EQ(signingErrorFrom(kMain, "BC", key), ERROR_SUCCESS);

  std::uint32_t length = 0;
  EXPECT_EQ(errorOf(CryptGetProvParam(openContainer(partName('A')), PP_SPLIT_KEY_HEADER, nullptr, &length, 0)),
            NTE_BAD_TYPE);
}

}  // namespace
}  // namespace krsdk::test
