#include <fstream>
#include <future>

#include <gmock/gmock.h>

#include "provider/containers/format/der.h"
#include "provider/containers/format/header_schema.h"
#include "tests/support/child_process.h"
#include "tests/support/file_faults.h"
#include "tests/support/key_container.h"

// The life of a container, as callers of the CryptoAPI see it.

namespace krsdk::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLabel = "vault";

fs::path containerFile(const char* name) {
  return fs::directory_iterator { keysDirectory() } -> path() / name;
}

Bytes contentOf(const char* name) { return readFileIfPresent(containerFile(name)).value(); }

void damage(const char* name) {
  Bytes content = contentOf(name);
  content[content.size() / 2] ^= 1;
  replaceFile(containerFile(name), content);
}

std::uint32_t signingErrorUnder(const char* pin, ByteView publicKey) {
  const Context context = openContainer(kLabel);
  const std::uint32_t presented = pin != nullptr ? presentPin(context, pin) : ERROR_SUCCESS;
  return presented != ERROR_SUCCESS ? presented : signingError(context, publicKey);
}

std::uint32_t setVersion(HCRYPTPROV context, std::uint32_t version) {
  return setParameter(context, PP_CONTAINER_VERSION, &version);
}

/// Takes the public key in hexadecimal, the PIN and the number of signatures.
const ChildRoutine signElsewhere{"signElsewhere", [](const ChildArguments& arguments) {
                                   for (int count = std::stoi(arguments[2]); count > 0; --count) {
                                     EXPECT_EQ(signingErrorUnder(arguments[1].c_str(), *decodeHex(arguments[0])), 0);
                                   }
                                 }};

const ChildRoutine takeOverTheFolder{"takeOverTheFolder", [](const ChildArguments&) {
                                       EXPECT_EQ(acquireError("customer-1", CRYPT_DELETEKEYSET | CRYPT_SILENT), 0);
                                       createContainer("customer-2", "1234");
                                     }};

/// By the generation of its header.
struct StoredContainer : testing::TestWithParam<std::uint32_t> {
  StoredContainer() {
    configure(R"(parameters\DefaultLegacyHeaderVersion)", GetParam());
    publicKey = createContainer(kLabel, "1234");
  }

  Bytes publicKey;
};

TEST_P(StoredContainer, IsSixPrivateFilesThatAnotherProcessSignsWith) {
  std::vector<std::string> names;
  for (const auto& [path, content] : filesIn()) {
    names.push_back(path.filename());
    EXPECT_EQ(fs::status(keysDirectory() / path).permissions(), fs::perms{0600});
    EXPECT_EQ(fs::status(keysDirectory() / path.parent_path()).permissions(), fs::perms{0700});
  }
  EXPECT_THAT(names, testing::UnorderedElementsAre("name.key", "header.key", "primary.key", "masks.key", "primary2.key",
                                                   "masks2.key"));
  EXPECT_EQ(loadLittleEndian<std::uint32_t>(getParameter(openContainer(kLabel), PP_CONTAINER_VERSION)), GetParam());

  const auto before = filesIn();
  EXPECT_TRUE(ChildProcess(signElsewhere, {hexString(publicKey), "1234", "1"}).succeeds());
  for (const auto& [path, content] : filesIn()) {
    const bool describes = path.filename() == "name.key" || path.filename() == "header.key";
    EXPECT_EQ(content == before.at(path), describes) << path;
  }
}

TEST_P(StoredContainer, RefusesAMissingOrWrongPinAndChangesNothing) {
  const auto before = filesIn();
  EXPECT_EQ(signingErrorUnder(nullptr, publicKey), NTE_SILENT_CONTEXT);
  EXPECT_EQ(signingErrorUnder("1235", publicKey), SCARD_W_WRONG_CHV);
  EXPECT_EQ(changePin(openContainer(kLabel), "5678"), NTE_SILENT_CONTEXT);
  Key key;
  EXPECT_EQ(errorOf(CryptGenKey(openContainer(kLabel), AT_SIGNATURE, 0, key.out())), NTE_SILENT_CONTEXT);
  EXPECT_EQ(filesIn(), before);
}

TEST_P(StoredContainer, TakesAPinBeyondAscii) {
  ASSERT_EQ(changePin(openContainer(kLabel, "1234"), "пароль中"), ERROR_SUCCESS);
  EXPECT_EQ(signingErrorUnder("пароль", publicKey), SCARD_W_WRONG_CHV);
  EXPECT_EQ(signingErrorUnder("пароль中", publicKey), ERROR_SUCCESS);
}

TEST_P(StoredContainer, RepairsEitherCopyWithTheNextSignature) {
  // Each of these would be the second loss, had the one before it not been repaired.
  for (const char* name : {"primary.key", "primary2.key", "masks.key", "masks2.key", "primary.key"}) {
    damage(name);
    EXPECT_EQ(signingErrorUnder("1234", publicKey), ERROR_SUCCESS) << name;
  }
  for (const char* name : {"masks2.key", "primary.key", "primary2.key"}) {
    fs::remove(containerFile(name));
    EXPECT_EQ(signingErrorUnder("1234", publicKey), ERROR_SUCCESS) << name;
  }
}

TEST_P(StoredContainer, WritesNothingOverDamageThatItCannotRepair) {
  const auto expectRefusal = [&](std::initializer_list<const char*> names, std::uint32_t error) {
    std::ranges::for_each(names, damage);
    const auto before = filesIn();
    EXPECT_EQ(signingErrorUnder("1234", publicKey), error);
    EXPECT_EQ(filesIn(), before);
    std::ranges::for_each(names, damage);
  };
  // Under a signed header the keys are wrapped, and a wrap that does not open gives no reason of its own.
  expectRefusal({"primary.key", "masks2.key"}, GetParam() == 4 ? NTE_FAIL : NTE_BAD_KEY_STATE);

  const Bytes header = contentOf("header.key");
  for (std::size_t index = 0; index < header.size(); ++index) {
    Bytes damaged = header;
    damaged[index] ^= 0x10;
    std::ofstream{containerFile("header.key"), std::ios::binary} << asText(damaged);
    const FileFaults recorder{Fault::None, 0, FileCalls::Visible};
    EXPECT_NE(signingErrorUnder("1234", publicKey), ERROR_SUCCESS) << index;
    EXPECT_THAT(recorder.calls(), testing::IsEmpty());
  }
  replaceFile(containerFile("header.key"), header);
  EXPECT_EQ(signingErrorUnder("1234", publicKey), ERROR_SUCCESS);
}

TEST_P(StoredContainer, KeepsOneKeyWhileTheOtherIsAddedAndReplaced) {
  const auto generate = [](std::uint32_t keySpec) {
    const Context context = openContainer(kLabel, "1234");
    generateKey(context, keySpec);
    return publicKeyInfo(context, keySpec);
  };
  const Bytes exchangeKey = generate(AT_KEYEXCHANGE);
  EXPECT_EQ(signingErrorUnder("1234", publicKey), ERROR_SUCCESS);

  // The first key's fingerprint salts the check value of a classic header.
  const Bytes replacement = generate(AT_SIGNATURE);
  EXPECT_NE(replacement, publicKey);
  EXPECT_EQ(signingErrorUnder("1234", replacement), ERROR_SUCCESS);
  EXPECT_EQ(publicKeyInfo(openContainer(kLabel, "1234"), AT_KEYEXCHANGE), exchangeKey);

  Key key;
  EXPECT_EQ(errorOf(CryptGenKey(openContainer(kLabel, "1234"), CALG_GR3410_12_512, 0, key.out())), NTE_BAD_ALGID);
  EXPECT_EQ(signingErrorUnder("1234", replacement), ERROR_SUCCESS);
}

TEST_P(StoredContainer, MovesToTheOtherGenerationAndBack) {
  for (const std::uint32_t version : {GetParam() == 2 ? 4U : 2U, GetParam()}) {
    ASSERT_EQ(setVersion(openContainer(kLabel, "1234"), version), ERROR_SUCCESS);
    EXPECT_EQ(csp::der_decode<csp::GostKeyContainer>(contentOf("header.key")).has_value(), version == 2);
    EXPECT_EQ(signingErrorUnder("1234", publicKey), ERROR_SUCCESS);
  }
  const auto before = filesIn();
  EXPECT_EQ(setVersion(openContainer(kLabel), GetParam()), ERROR_SUCCESS);
  EXPECT_EQ(setVersion(openContainer(kLabel, "1234"), 1), NTE_BAD_DATA);
  EXPECT_EQ(filesIn(), before);
}

TEST_P(StoredContainer, CanBeWrittenEmptyAndGivenItsKeyLater) {
  getParameter(newContainer("empty", "1234"), PP_LOAD_CONTAINER);
  EXPECT_EQ(presentPin(openContainer("empty"), "1235"), SCARD_W_WRONG_CHV);
  Key key;
  EXPECT_EQ(errorOf(CryptGetUserKey(openContainer("empty", "1234"), AT_SIGNATURE, key.out())), NTE_NO_KEY);

  const Bytes lateKey = generateSignatureKey(openContainer("empty", "1234"));
  EXPECT_TRUE(signsUnder(openContainer("empty", "1234"), lateKey));
}

INSTANTIATE_TEST_SUITE_P(Generation, StoredContainer, testing::Values(2, 4));

TEST(SharedContainer, ServesTenThreadsAndTwoProcessesAtOnce) {
  const Bytes publicKey = createContainer(kLabel, "1234");
  const ChildArguments arguments{hexString(publicKey), "1234", "10"};
  ChildProcess first{signElsewhere, arguments};
  ChildProcess second{signElsewhere, arguments};
  std::vector<std::future<void>> threads;
  for (int thread = 0; thread < 10; ++thread) {
    threads.push_back(std::async(std::launch::async, [&] {
      for (int round = 0; round < 4; ++round) {
        EXPECT_EQ(signingErrorUnder("1234", publicKey), ERROR_SUCCESS);
      }
    }));
  }
  std::ranges::for_each(threads, &std::future<void>::get);
  EXPECT_TRUE(first.succeeds());
  EXPECT_TRUE(second.succeeds());
}

TEST(SharedContainer, DoesNotSignWithTheKeyOfAnotherThatHasInheritedItsFolder) {
  const Bytes publicKey = createContainer("customer-1", "1234");
  const fs::path header = containerFile("header.key");
  const Context context = openContainer("customer-1", "1234");
  ASSERT_TRUE(ChildProcess{takeOverTheFolder}.succeeds());
  ASSERT_TRUE(fs::exists(header));

  EXPECT_EQ(presentPin(context, "1234"), NTE_BAD_KEYSET);
  EXPECT_EQ(signingError(context, publicKey), NTE_BAD_KEYSET);
}

}  // namespace
}  // namespace krsdk::test
