#include <iostream>

#include "provider/carriers/container/enumeration.h"
#include "provider/containers/load/virtual_header.h"
#include "provider/keys/hash/hash.h"
#include "tests/provider/split/split_test.h"
#include "tests/support/bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/virtual_reader.h"

namespace krsdk::test {
namespace {

constexpr const char* kShared = R"(\\.\VIRTUAL\shared)";
constexpr auto kFullNames = static_cast<std::uint32_t>(csp::ContainerEnumFlag::FullyQualified);

std::ptrdiff_t timesListed() {
  const Context context = acquire();
  std::ptrdiff_t times = 0;
  std::array<std::uint8_t, 1024> name{};
  for (std::uint32_t flags = CRYPT_FIRST;; flags = 0) {
    std::uint32_t length = name.size();
    if (!CryptGetProvParam(context, PP_ENUMCONTAINERS, name.data(), &length, flags | kFullNames)) {
      return times;
    }
    times += asText(name).substr(0, length - 1) == kShared ? 1 : 0;
  }
}

/// The arguments are the public key, the type of the split, and sets of media that it must sign from.
const ChildRoutine findAndSign{"findAndSign", [](const ChildArguments& arguments) {
                                 const auto type = static_cast<PinType>(std::stoi(arguments[1]));
                                 EXPECT_EQ(signingError(openContainer(kShared), hex(arguments[0])), SCARD_W_WRONG_CHV);
                                 for (const std::string& media : std::span{arguments}.subspan(2)) {
                                   EXPECT_EQ(signingErrorFrom(kShared, media, hex(arguments[0]), type), ERROR_SUCCESS)
                                       << media;
                                 }
                                 EXPECT_EQ(timesListed(), 1);
                               }};

const ChildRoutine listOnce{"listOnce", [](const ChildArguments&) { EXPECT_EQ(timesListed(), 1); }};

const ChildRoutine findNothing{"findNothing", [](const ChildArguments&) {
                                 EXPECT_EQ(timesListed(), 0);
                                 EXPECT_EQ(acquireError(kShared), NTE_BAD_KEYSET);
                               }};

/// Makes the container split 2 of the media's number, with a signature key, which it gives.
Bytes createShared(PinType type, std::string_view media) {
  const Context context = newContainer(kShared);
  const Parts parts = Parts::create(media);
  check(giveParts(context, PP_SET_PIN, parts.handles(), 2, type) == ERROR_SUCCESS);
  const Bytes key = generateSignatureKey(context);
  writeParts(context, parts);
  return key;
}

/// Makes another container of the same name on the media D and E, where no part of the first can be seen, and prints
/// its key.
const ChildRoutine createElsewhere{"createElsewhere", [](const ChildArguments&) {
                                     std::cout << hexString(createShared(CRYPT_PIN_SPLIT_VIRTUAL, "DE")) << std::endl;
                                   }};

struct VirtualContainer : SplitTest {
  VirtualContainer() { addVirtualReader(); }

  void create(PinType splitType) {
    type = splitType;
    key = createShared(type, "ABC");
  }

  Context openWith(std::string_view media) const {
    Context context = openContainer(kShared);
    check(giveParts(context, PP_SET_PIN, Parts::open(media).handles(), 1, type) == ERROR_SUCCESS);
    return context;
  }

  bool signsInANewProcess(ChildArguments media) const {
    media.insert(media.begin(), {hexString(key), std::to_string(type)});
    return ChildProcess(findAndSign, media).succeeds();
  }

  PinType type = CRYPT_PIN_SPLIT_VIRTUAL;
  Bytes key;
};

TEST_F(VirtualContainer, IsFoundByItsPartsListedOnceAndSignsFromEveryPair) {
  create(CRYPT_PIN_SPLIT_VIRTUAL);
  EXPECT_TRUE(ChildProcess(listOnce).succeeds());
  EXPECT_TRUE(signsInANewProcess({"AB", "CA", "BC"}));
  EXPECT_EQ(acquireError(kShared, CRYPT_NEWKEYSET | CRYPT_SILENT), NTE_EXISTS);

  EXPECT_EQ(signingErrorFrom(kShared, "B", key, type), NTE_BAD_KEY);
  EXPECT_EQ(signingErrorFrom(kShared, "AB", key, CRYPT_PIN_SPLIT), SCARD_W_WRONG_CHV);
  createContainer(partName('D'), "");
  EXPECT_EQ(signingErrorFrom(kShared, "AD", key, type), NTE_BAD_FLAGS);
  const Context context = openWith("AB");
  EXPECT_EQ(writePart(context, newContainer(partName('E'))), NTE_BAD_FLAGS);
  EXPECT_EQ(writePart(context, newContainer(partName('E')), CRYPT_PART_INDEX | 3 << CRYPT_PART_INDEX_SHIFT),
            NTE_BAD_FLAGS);
}

TEST_F(VirtualContainer, ThatNamesItsPartsOpensThemItself) {
  create(CRYPT_PIN_SPLIT_PARTS);
  emptyMedium('A');
  EXPECT_TRUE(signsInANewProcess({"BC"}));
  EXPECT_TRUE(signsUnder(acquire(kShared, 0), key));
}

TEST_F(VirtualContainer, IsKnownWhileItsPartsAreAwayAndNeverFromAFixedDisk) {
  create(CRYPT_PIN_SPLIT_VIRTUAL);
  std::filesystem::copy(sandboxDirectory() / "A", keysDirectory(), std::filesystem::copy_options::recursive);
  std::ranges::for_each(kMedia, emptyMedium);
  EXPECT_TRUE(ChildProcess(findNothing).succeeds());
  EXPECT_EQ(timesListed(), 1);
  // Parts that are away would bring it back, so it is not deleted without them.
  EXPECT_EQ(acquireError(kShared, CRYPT_DELETEKEYSET | CRYPT_SILENT), SCARD_W_WRONG_CHV);
  EXPECT_EQ(timesListed(), 1);
}

TEST_F(VirtualContainer, IsDeletedWithAllItsPartsOrNotAtAll) {
  create(CRYPT_PIN_SPLIT_VIRTUAL);
  const auto away = sandboxDirectory() / "away";
  std::filesystem::rename(sandboxDirectory() / "C", away);
  emptyMedium('C');
  EXPECT_EQ(acquireError(kShared, CRYPT_DELETEKEYSET | CRYPT_SILENT), SCARD_W_WRONG_CHV);
  EXPECT_EQ(signingErrorFrom(kShared, "AB", key, type), ERROR_SUCCESS);

  std::filesystem::remove_all(sandboxDirectory() / "C");
  std::filesystem::rename(away, sandboxDirectory() / "C");
  const Context held = openWith("AB");
  EXPECT_EQ(acquireError(kShared, CRYPT_DELETEKEYSET | CRYPT_SILENT), ERROR_SUCCESS);
  EXPECT_NE(signingError(held, key), ERROR_SUCCESS);
  EXPECT_EQ(timesListed(), 0);
  EXPECT_EQ(acquireError(kShared), NTE_BAD_KEYSET);
  for (const char medium : std::string_view{"ABC"}) {
    EXPECT_EQ(acquireError(partName(medium)), NTE_BAD_KEYSET) << medium;
  }
  EXPECT_TRUE(ChildProcess(findNothing).succeeds());

  create(CRYPT_PIN_SPLIT_VIRTUAL);
  EXPECT_TRUE(signsInANewProcess({"AB"}));
}

TEST_F(VirtualContainer, IsDeletedWithoutThePartsOfAnotherOfTheSameName) {
  create(CRYPT_PIN_SPLIT_VIRTUAL);
  const auto away = sandboxDirectory() / "away";
  createPrivateDirectories(away);
  for (const char medium : std::string_view{"ABC"}) {
    std::filesystem::rename(sandboxDirectory() / std::string{medium}, away / std::string{medium});
    emptyMedium(medium);
  }
  ChildProcess making{createElsewhere};
  const Bytes otherKey = hex(making.readLine().value_or(""));
  ASSERT_TRUE(making.succeeds());
  for (const char medium : std::string_view{"ABC"}) {
    std::filesystem::remove_all(sandboxDirectory() / std::string{medium});
    std::filesystem::rename(away / std::string{medium}, sandboxDirectory() / std::string{medium});
  }

  EXPECT_EQ(acquireError(kShared, CRYPT_DELETEKEYSET | CRYPT_SILENT), ERROR_SUCCESS);
  for (const char medium : std::string_view{"ABC"}) {
    EXPECT_EQ(acquireError(partName(medium)), NTE_BAD_KEYSET) << medium;
  }
  type = CRYPT_PIN_SPLIT_VIRTUAL;
  key = otherKey;
  EXPECT_TRUE(signsInANewProcess({"DE"}));
}

const ChildRoutine findExtension{"findExtension", [](const ChildArguments&) {
                                   const Bytes entry =
                                       getParameter(openContainer(kShared), PP_ENUM_EXTENSIONS, CRYPT_FIRST);
                                   EXPECT_NE(asText(entry).find("a note"), std::string_view::npos);
                                 }};

TEST_F(VirtualContainer, KeepsAChangedHeaderInThePartsAtHand) {
  create(CRYPT_PIN_SPLIT_VIRTUAL);
  Bytes note = toBytes("a note");
  CRYPT_EXTENSION extension{};
  extension.oid = "1.2.3";
  extension.value = {static_cast<std::uint32_t>(note.size()), note.data()};
  ASSERT_EQ(setParameter(openWith("AB"), PP_SET_EXTENSION, &extension), ERROR_SUCCESS);

  // A scan that meets the older header of the third part does not bring that back.
  EXPECT_EQ(timesListed(), 1);
  EXPECT_FALSE(getParameter(openContainer(kShared), PP_ENUM_EXTENSIONS, CRYPT_FIRST).empty());
  emptyMedium('C');
  EXPECT_TRUE(ChildProcess(findExtension).succeeds());
}

TEST_F(VirtualContainer, IsSplitAgainWithoutPuttingTheOldPartsAtRisk) {
  create(CRYPT_PIN_SPLIT_VIRTUAL);
  {
    const Context context = openWith("AB");
    EXPECT_EQ(changePin(context, "1234"), NTE_BAD_KEY_STATE);  // There is no file for a PIN to protect.
    ASSERT_EQ(giveParts(context, PP_CHANGE_PIN, {0, 0}, 2, type), ERROR_SUCCESS);
    EXPECT_EQ(writePart(context, openContainer(partName('A')), CRYPT_PART_INDEX), NTE_BAD_KEYSET);
    EXPECT_TRUE(signsInANewProcess({"AC"}));
    writeParts(context, Parts::create("DE"));
  }
  EXPECT_EQ(signingErrorFrom(kShared, "AB", key, type), SCARD_W_WRONG_CHV);
  std::ranges::for_each(std::string_view{"ABC"}, emptyMedium);
  EXPECT_TRUE(signsInANewProcess({"DE"}));
}

TEST_F(VirtualContainer, IsDeletedWithThePartsOfAnEarlierSplit) {
  create(CRYPT_PIN_SPLIT_VIRTUAL);
  {
    const Context context = openWith("AB");
    ASSERT_EQ(giveParts(context, PP_CHANGE_PIN, {0, 0}, 2, type), ERROR_SUCCESS);
    writeParts(context, Parts::create("DE"));
  }
  EXPECT_EQ(acquireError(kShared, CRYPT_DELETEKEYSET | CRYPT_SILENT), ERROR_SUCCESS);
  EXPECT_TRUE(ChildProcess(findNothing).succeeds());
  for (const char medium : std::string_view{"ABCDE"}) {
    EXPECT_EQ(acquireError(partName(medium)), NTE_BAD_KEYSET) << medium;
  }
}

TEST_F(VirtualContainer, RefusesAKeyThatIsNotSplit) {
  Key refused;
  EXPECT_EQ(errorOf(CryptGenKey(newContainer(kShared, "1234"), AT_SIGNATURE, 0, refused.out())), NTE_BAD_KEY_STATE);
}

/// The header of a container without keys, which has a digest for a signature.
Bytes headerOf(const csp::GostKeyPartInfo& split, std::size_t identifierSize = csp::kPartIdentifierSize) {
  using namespace csp;
  const GostVirtualKeyPartInfo part{"shared", split, countingBytes(identifierSize), 1};
  const TBSCspVirtualKeyHeader content{
      .attributes = {static_cast<std::uint32_t>(HeaderAttribute::NoPrivateKeys)},
      .auth_info = {{std::string{id_RaredeRur_container_auth_shared_v2}}, der_encode(part).value()}};
  const SecretBytes digest = valueOf(ComputeFullHash(CALG_GR3411_2012_256, der_encode(content).value()));
  return der_encode(CspVirtualKeyHeader{content, AlgorithmIdentifier{std::string{id_tc26_gost3411_2012_256}},
                                        BitString{toBytes(digest.view())}})
      .value();
}

TEST(VirtualHeader, IsCheckedBeforeItIsBelieved) {
  const auto read = csp::make_and_check_nk2_virtual_key;
  EXPECT_EQ(valueOf(read(headerOf({3, 2, {"a", "b", "c"}}))).info.kind, csp::ContainerKind::Split);
  EXPECT_EQ(valueOf(read(headerOf({3, 2, {}}))).info.kind, csp::ContainerKind::VirtualSplit);
  for (const Bytes& image : {headerOf({3, 0, {}}), headerOf({3, 4, {}}), headerOf({3, 2, {"a", "b"}}),
                             headerOf({0x10000, 2, {}}), headerOf({3, 2, {}}, 7), Bytes{}}) {
    EXPECT_STATUS(read(image), NTE_BAD_KEYSET);
  }
  Bytes altered = headerOf({3, 2, {}});
  altered[asText(altered).find("shared")] ^= 1;
  EXPECT_STATUS(read(altered), NTE_BAD_KEY);
}

}  // namespace
}  // namespace krsdk::test
