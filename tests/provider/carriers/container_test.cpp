#include <latch>
#include <thread>

#include <gmock/gmock.h>

#include "provider/carriers/container/carrier_names.h"
#include "provider/carriers/container/enumeration.h"
#include "provider/support/identity.h"
#include "tests/support/child_process.h"
#include "tests/support/key_container.h"

namespace krsdk::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

constexpr std::uint32_t kCreate = CRYPT_NEWKEYSET | CRYPT_SILENT;
constexpr std::uint32_t kDelete = CRYPT_DELETEKEYSET | CRYPT_SILENT;

std::vector<std::string> containers(Flags<csp::ContainerEnumFlag> flags = {}) {
  return entriesOf(acquire(), PP_ENUMCONTAINERS, flags);
}

const ChildRoutine createElsewhere{"create", [](const ChildArguments& names) { createContainer(names[0], "other"); }};
const ChildRoutine replaceElsewhere{"replace", [](const ChildArguments& names) {
                                      EXPECT_EQ(acquireError(names[0], kDelete), ERROR_SUCCESS);
                                      if (names.size() > 1) {
                                        createContainer(names[1], "other");
                                      }
                                    }};

TEST(Container, LivesFromItsFirstKeyToItsDeletion) {
  EXPECT_EQ(acquireError("abc"), NTE_BAD_KEYSET);
  Context fresh = newContainer("abc", "1234");
  EXPECT_TRUE(fs::is_empty(keysDirectory()));
  EXPECT_EQ(setParameter(fresh, PP_DELETE_CONTAINER), NTE_BAD_KEYSET);
  fresh = newContainer("abc", "1234");
  const Bytes key = generateSignatureKey(fresh);

  for (int round = 0; round < 2; ++round) {  // While it is open, and when it no longer is.
    EXPECT_EQ(acquireError("abc", kCreate), NTE_EXISTS);
    EXPECT_EQ(acquireError("abc", CRYPT_NEWKEYSET), NTE_EXISTS);
    EXPECT_EQ(acquireError(R"(\\.\DUZUREV\abc)", CRYPT_NEWKEYSET), NTE_EXISTS);
    fresh = {};
  }
  const Context open = openContainer(R"(\\.\DUZUREV\abc)", "1234");
  EXPECT_TRUE(signsUnder(open, key));
  EXPECT_EQ(getText(open, PP_CONTAINER), "abc");
  EXPECT_EQ(getText(open, PP_FULL_CONTAINER_NAME), R"(\\.\DUZUREV\abc)");
  EXPECT_EQ(getText(open, PP_UNIQUE_CONTAINER), R"(DUZUREV\\abc.000\3897)");

  EXPECT_EQ(acquireError("abc", kDelete), ERROR_SUCCESS);
  EXPECT_TRUE(fs::is_empty(keysDirectory()));
  EXPECT_EQ(acquireError("abc"), NTE_BAD_KEYSET);
  EXPECT_EQ(acquireError("abc", kDelete), NTE_BAD_KEYSET);

  // The context that was left open reaches nothing of the container that now has its folder.
  createContainer("abc", "1234");
  const auto successor = filesIn();
  EXPECT_EQ(presentPin(open, "1234"), NTE_BAD_KEYSET);
  Key replacement;
  EXPECT_FALSE(CryptGenKey(open, AT_SIGNATURE, 0, replacement.out()));
  EXPECT_EQ(setParameter(open, PP_DELETE_CONTAINER), ERROR_SUCCESS);
  EXPECT_EQ(filesIn(), successor);
}

TEST(Container, IsFoundByItsUniqueNameOnlyUnderTheRightCrc) {
  const Bytes key = createContainer("Abc");
  const std::string unique = getText(openContainer("Abc"), PP_UNIQUE_CONTAINER);
  const std::string stem = unique.substr(0, unique.size() - 4);
  const std::string older = stem + hexString(littleEndianBytes(csp::CRC16l_broken("Abc")));
  ASSERT_NE(older, unique);

  for (const Context& holder : {Context{}, openContainer("Abc")}) {
    SCOPED_TRACE(holder != 0 ? "open" : "closed");
    EXPECT_TRUE(signsUnder(openContainer(unique), key));
    EXPECT_TRUE(signsUnder(openContainer(older), key));
    EXPECT_EQ(acquireError(stem + "0000"), NTE_BAD_KEYSET);
    EXPECT_EQ(acquireError(stem + "0000", kDelete), NTE_BAD_KEYSET);
    EXPECT_EQ(acquireError(unique, kCreate), SCARD_E_CARD_UNSUPPORTED);
  }
  EXPECT_EQ(acquireError(R"(\\.\NOWHERE\Abc)"), NTE_KEYSET_ENTRY_BAD);
}

TEST(Container, WithoutANameIsTheDefaultOneOrTheCarrierItself) {
  EXPECT_EQ(acquireError(""), NTE_BAD_KEYSET);
  EXPECT_EQ(acquireError("", kCreate | CRYPT_MACHINE_KEYSET), NTE_BAD_KEYSET);
  const Context carrier = openContainer("", nullptr, CRYPT_DEFAULT_CONTAINER_OPTIONAL | CRYPT_SILENT);
  EXPECT_EQ(getText(carrier, PP_FULL_CONTAINER_NAME), R"(\\.\DUZUREV)");
  EXPECT_EQ(setParameter(carrier, PP_DELETE_CONTAINER), SCARD_E_NO_KEY_CONTAINER);

  createContainer("");
  EXPECT_EQ(getText(openContainer(""), PP_CONTAINER), csp::support_user_name());
  EXPECT_EQ(acquireError("", kCreate), NTE_EXISTS);
}

TEST(Container, HostileLabelsStayInsideTheKeysDirectory) {
  const std::vector<std::string> labels{"../x", "a/b", "..", std::string(260, 'n'), "Ключ"};
  for (const std::string& label : labels) {
    const Bytes key = createContainer(label, "1234");
    EXPECT_TRUE(signsUnder(openContainer(label, "1234"), key)) << label;
  }
  const csp::ProviderPaths& paths = csp::csp_get_paths();
  std::size_t headers = 0;
  for (const auto& [path, content] : filesIn(sandboxDirectory())) {
    if (path.filename() == "header.key") {
      EXPECT_EQ((sandboxDirectory() / path).parent_path().parent_path(), keysDirectory());
      ++headers;
    }
  }
  EXPECT_EQ(headers, labels.size());
  EXPECT_EQ(std::distance(fs::directory_iterator{paths.keys}, {}), 1);
}

TEST(Container, AFolderWithoutANameKeepsItsKeys) {
  createContainer("abc");
  fs::remove(keysDirectory() / "abc.000/name.key");
  const auto orphan = filesIn(keysDirectory() / "abc.000");
  EXPECT_EQ(acquireError("abc"), NTE_BAD_KEYSET);
  EXPECT_THAT(containers(), IsEmpty());

  const Bytes key = createContainer("abc");
  EXPECT_TRUE(signsUnder(openContainer("abc"), key));
  EXPECT_EQ(filesIn(keysDirectory() / "abc.000"), orphan);
}

TEST(Container, AFolderWithoutANameIsTakenOverWhenNoOtherIsLeft) {
  createContainer("abc");
  fs::remove(keysDirectory() / "abc.000/name.key");
  for (int suffix = 1; suffix < 0xFFF; ++suffix) {
    fs::create_hard_link(keysDirectory() / "abc.000/header.key", keysDirectory() / fmt::format("abc.{:03x}", suffix));
  }
  const Bytes key = createContainer("abc");
  const Context context = openContainer("abc");
  EXPECT_EQ(getText(context, PP_UNIQUE_CONTAINER), R"(DUZUREV\\abc.000\3897)");
  EXPECT_TRUE(signsUnder(context, key));
}

TEST(Container, TheLoserOfARaceForANameNeverOverwritesTheWinner) {
  const Context loser = newContainer("abc", "1234");
  ASSERT_TRUE(ChildProcess(createElsewhere, {"abc"}).succeeds());
  const auto winner = filesIn();
  for (int attempt = 0; attempt < 2; ++attempt) {
    Key key;
    EXPECT_EQ(errorOf(CryptGenKey(loser, AT_SIGNATURE, 0, key.out())), NTE_EXISTS);
  }
  EXPECT_EQ(filesIn(), winner);
}

TEST(Container, BeingCreatedIsNeitherCreatedAgainNorOpenedBeforeItHasAKey) {
  const struct {
    std::uint32_t flags;
    std::uint32_t acquired;
  } seconds[] = {{CRYPT_NEWKEYSET, NTE_EXISTS}, {kCreate, NTE_EXISTS}, {CRYPT_SILENT, NTE_BAD_KEYSET}};
  for (const auto& second : seconds) {
    SCOPED_TRACE(second.flags);
    Context first = newContainer("abc", "1234");
    Context other;
    EXPECT_EQ(errorOf(CryptAcquireContextA(other.out(), "abc", nullptr, PROV_GOST_2012_256, second.flags)),
              second.acquired);
    if (other != 0) {  // A creation that it shared would take its PIN and its key.
      static_cast<void>(presentPin(other, "other"));
      Key key;
      static_cast<void>(CryptGenKey(other, AT_SIGNATURE, 0, key.out()));
    }
    const Bytes key = generateSignatureKey(first);
    first = {};
    other = {};
    EXPECT_TRUE(signsUnder(openContainer("abc", "1234"), key));
    ASSERT_EQ(acquireError("abc", kDelete), ERROR_SUCCESS);
  }
}

TEST(Container, AFolderThatWasTakenMeanwhileIsNeitherWrittenNorDeleted) {
  const Context late = newContainer("container-1", "1234");
  ASSERT_TRUE(ChildProcess(createElsewhere, {"container-2"}).succeeds());
  const struct {
    CRYPT_CONTAINER_PARAMETER header{7, 1};
    std::uint8_t value = 1;
  } parameter;
  EXPECT_EQ(setParameter(late, PP_CONTAINER_PARAMETER, &parameter), ERROR_FILE_NOT_FOUND);
  const Bytes key = generateSignatureKey(late);
  EXPECT_TRUE(signsUnder(late, key));
  EXPECT_THAT(containers(), UnorderedElementsAre("container-1|", "container-2|"));

  ASSERT_TRUE(ChildProcess(replaceElsewhere, {"container-1", "container-3"}).succeeds());
  std::uint32_t length = 0;
  EXPECT_EQ(errorOf(CryptGetProvParam(late, PP_FULL_CONTAINER_NAME, nullptr, &length, 0)), NTE_BAD_KEYSET);
  EXPECT_EQ(setParameter(late, PP_DELETE_CONTAINER), NTE_BAD_KEYSET);
  EXPECT_THAT(containers(), UnorderedElementsAre("container-2|", "container-3|"));
}

TEST(Container, ThatWasReplacedBeforeItsFirstUseReachesNotItsSuccessorsKey) {
  createContainer("container-1", "other");
  const Context stale = openContainer("container-1");
  ASSERT_TRUE(ChildProcess(replaceElsewhere, {"container-1", "container-2"}).succeeds());
  EXPECT_EQ(presentPin(stale, "other"), NTE_BAD_KEYSET);
}

TEST(Container, CanBeCreatedAgainAfterAnotherProcessHasDeletedIt) {
  configure(R"(parameters\cached)", 4);
  createContainer("abc", "old");
  ASSERT_TRUE(ChildProcess(replaceElsewhere, {"abc"}).succeeds());
  const Bytes key = generateSignatureKey(openContainer("abc", "new", CRYPT_NEWKEYSET));
  EXPECT_TRUE(signsUnder(openContainer("abc", "new"), key));
}

TEST(Container, ThreadsCreateUseAndDeleteSideBySide) {
  configure(R"(parameters\cached)", 1);
  const Bytes sharedKey = createContainer("shared");
  constexpr int kThreads = 6;
  std::latch start{kThreads};
  std::vector<std::jthread> threads;
  for (int index = 0; index < kThreads; ++index) {
    threads.emplace_back([&, own = fmt::format("container-{}", index)] {
      start.arrive_and_wait();
      for (int round = 0; round < 3; ++round) {
        const Bytes key = createContainer(own);
        EXPECT_TRUE(signsUnder(openContainer("shared", ""), sharedKey));
        EXPECT_TRUE(signsUnder(openContainer(own), key));
        EXPECT_EQ(acquireError(own, kDelete), ERROR_SUCCESS);
      }
    });
  }
  threads.clear();
  EXPECT_THAT(containers(), ElementsAre("shared|"));
}

TEST(Container, ExtensionsAreStoredInItsHeader) {
  const Bytes key = createContainer("abc", "1234");
  std::string text = "one";
  const auto set = [&text](HCRYPTPROV context, const char* oid) {
    const CRYPT_EXTENSION extension{oid, {3, reinterpret_cast<std::uint8_t*>(text.data())}};
    return setParameter(context, PP_SET_EXTENSION, &extension);
  };
  EXPECT_EQ(set(openContainer("abc"), "1.2.3"), NTE_SILENT_CONTEXT);
  {
    const Context context = openContainer("abc", "1234");
    for (const char* oid : {"1.2.3", "1.2.4", "1.2.5"}) {
      EXPECT_EQ(set(context, oid), ERROR_SUCCESS);
    }
    text = "two";
    EXPECT_EQ(set(context, "1.2.3"), ERROR_SUCCESS);
    EXPECT_EQ(setParameter(context, PP_DELETE_EXTENSION, "1.2.4"), ERROR_SUCCESS);
  }
  EXPECT_THAT(entriesOf(openContainer("abc"), PP_ENUM_EXTENSIONS), ElementsAre("1.2.5|one", "1.2.3|two"));
  EXPECT_TRUE(signsUnder(openContainer("abc", "1234"), key));
}

TEST(Enumeration, ListsContainersInEveryFormat) {
  using enum csp::ContainerEnumFlag;
  createContainer("abc");
  generateKey(openContainer("machine", nullptr, kCreate | CRYPT_MACHINE_KEYSET), AT_SIGNATURE, CRYPT_EXPORTABLE);

  EXPECT_THAT(containers(), ElementsAre("abc|"));
  EXPECT_THAT(containers(FullyQualified), ElementsAre(R"(\\.\DUZUREV\abc|)"));
  EXPECT_THAT(containers({Unique, Information}), ElementsAre(R"(DUZUREV\\abc.000\3897|abc|)"s + "\2|"));
  EXPECT_THAT(containers({Unique, FullyQualified}),
              ElementsAre(R"(\\.\DUZUREV\DUZUREV\\abc.000\3897|\\.\DUZUREV\abc|)"));
  EXPECT_THAT(containers({Machine, Information}), ElementsAre("machine|\2\1"));

  std::array<std::uint8_t, 3> tooShort{};
  std::uint32_t length = tooShort.size();
  EXPECT_EQ(errorOf(CryptGetProvParam(acquire(), PP_ENUMCONTAINERS, tooShort.data(), &length, CRYPT_FIRST)),
            ERROR_MORE_DATA);
  EXPECT_EQ(length, 847U);
  EXPECT_EQ(csp::kcar_enum_containers_get_maxlen({Unique, Information}), 1696U);

  replaceFile(keysDirectory() / "abc.000/header.key", asBytes("damaged"));
  EXPECT_THAT(containers(), ElementsAre("abc|"));
  EXPECT_THAT(containers(FilterByProviderType), IsEmpty());
}

struct SeveralReaders : testing::Test {
  SeveralReaders() { addDirectoryReaders({"left", "right"}); }
};

TEST_F(SeveralReaders, ANameMustSingleOutTheCarrierOfANewContainer) {
  EXPECT_EQ(acquireError("abc", kCreate), NTE_SILENT_CONTEXT);
  const Bytes left = createContainer(R"(FAT12\id-left\abc)");
  const Bytes right = createContainer(R"(\\.\Directory right\abc)");
  EXPECT_TRUE(fs::is_empty(keysDirectory()));

  const Context onLeft = openContainer(R"(\\.\Directory left\abc)");
  EXPECT_EQ(getText(onLeft, PP_UNIQUE_CONTAINER), R"(FAT12\id-left\abc.000\3897)");
  EXPECT_TRUE(signsUnder(onLeft, left));
  EXPECT_TRUE(signsUnder(openContainer(R"(FAT12\id-right\abc.000\3897)"), right));
  EXPECT_EQ(acquireError(R"(FAT12\id-other\abc)"), NTE_KEYSET_ENTRY_BAD);

  EXPECT_THAT(containers(csp::ContainerEnumFlag::FullyQualified),
              UnorderedElementsAre(R"(\\.\Directory left\abc|)", R"(\\.\Directory right\abc|)"));
  EXPECT_THAT(entriesOf(onLeft, PP_ENUMCONTAINERS), ElementsAre("abc|"));
}

TEST_F(SeveralReaders, AWindowThatCannotBeShownChoosesNothing) {
  ASSERT_OK(csp::support_registry_put_bool(R"(\config\Parameters\DisableFindReaderWindow)", false));
  EXPECT_EQ(acquireError("abc", 0), NTE_BAD_KEYSET);
  createContainer(R"(\\.\Directory left\abc)");
  EXPECT_EQ(acquireError("abc", 0), ERROR_SUCCESS);
  createContainer(R"(\\.\Directory right\abc)");
  EXPECT_EQ(acquireError("abc", 0), NTE_SILENT_CONTEXT);
  EXPECT_EQ(acquireError("abc", CRYPT_DELETEKEYSET), NTE_SILENT_CONTEXT);
  EXPECT_EQ(containers().size(), 2U);
}

TEST_F(SeveralReaders, TheSessionSeesOnlyTheCarriersThatItAllows) {
  createContainer(R"(\\.\Directory left\abc)");
  createContainer(R"(\\.\DUZUREV\xyz)");
  const Context session = acquire();
  ASSERT_EQ(setParameter(session, PP_UNIQUE_FILTER, "id-r.*"), ERROR_SUCCESS);
  EXPECT_EQ(acquireError("abc"), NTE_BAD_KEYSET);
  EXPECT_THAT(containers(), ElementsAre("xyz|"));

  ASSERT_EQ(setParameter(session, PP_MEDIA_TYPE, "FAT12"), ERROR_SUCCESS);
  EXPECT_EQ(acquireError(R"(DUZUREV\\xyz)"), NTE_BAD_KEY_STATE);
  EXPECT_THAT(containers(), IsEmpty());
}

TEST_F(SeveralReaders, AreListedWithTheirMedia) {
  using enum csp::ReaderEnumFlag;
  configure(R"(KeyDevices\DIR\PNP DIR\Default\CheckMode)", 1);
  const Context context = acquire();
  const auto readers = [&context](Flags<csp::ReaderEnumFlag> flags) {
    return entriesOf(context, PP_ENUM_READERS, flags);
  };
  EXPECT_THAT(readers({}), UnorderedElementsAre("DUZUREV|DUZUREV||", "Directory left|Directory left|\3",
                                                "Directory right|Directory right|\3"));

  addDirectoryReaders({"left"});
  const std::string fixed = "DUZUREV|DUZUREV|NO_UNIQUE||";
  EXPECT_THAT(readers(Media), UnorderedElementsAre(fixed, "Directory left|Directory left|id-left|\3",
                                                   "Directory right|Directory right|NO_MEDIA|\3"));
  EXPECT_THAT(readers({Media, Connectable}), UnorderedElementsAre(fixed, "Directory left|Directory left|id-left|\3"));
  EXPECT_EQ(readers(Connectable).size(), 2U);
}

}  // namespace
}  // namespace krsdk::test
