#include <gmock/gmock.h>

#include "platform/base/files.h"
#include "platform/services.h"
#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"

namespace krsdk::test {
namespace {

namespace fs = std::filesystem;
using namespace platform;

OSStatus add(const std::string& account, std::optional<std::string> group = std::nullopt) {
  return keychain()->add({.attributes = {.account = account, .accessGroup = std::move(group)},
                          .value = SecretBytes{"value of " + account}});
}

fs::path storeFile() { return documentsDirectory() / "keychain" / "items"; }

const ChildRoutine addMany{"addMany", [](const ChildArguments& arguments) {
                             for (int i = 0; i < 25; ++i) {
                               EXPECT_EQ(add(arguments[0] + std::to_string(i)), OSStatus::success);
                             }
                           }};

TEST(KeychainFile, TwoProcessesLoseNothingAndLeaveNothingInTheClear) {
  ChildProcess first{addMany, {"first"}};
  ChildProcess second{addMany, {"second"}};
  ASSERT_TRUE(first.succeeds() && second.succeeds());

  for (int i = 0; i < 25; ++i) {
    for (const std::string& account : {"first" + std::to_string(i), "second" + std::to_string(i)}) {
      EXPECT_EQ(keychain()->find({.account = account}).item.value.text(), "value of " + account);
    }
  }
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator{sandboxDirectory()}) {
    EXPECT_EQ(entry.status().permissions() & ~fs::perms::owner_all, fs::perms::none) << entry;
    if (entry.is_regular_file()) {
      EXPECT_EQ(asText(*readFileIfPresent(entry)).find("second"), std::string_view::npos) << entry;
    }
  }
}

TEST(KeychainFile, AQueryWithoutAGroupMatchesAny) {
  ASSERT_EQ(add("a", "one"), OSStatus::success);
  EXPECT_EQ(add("a", "one"), OSStatus::duplicateItem);
  EXPECT_EQ(keychain()->find({.account = "a"}).status, OSStatus::success);
  EXPECT_EQ(keychain()->find({.account = "a", .accessGroup = "two"}).status, OSStatus::itemNotFound);
  EXPECT_EQ(keychain()->find({.itemClass = KeychainClass::key}).status, OSStatus::itemNotFound);

  ASSERT_EQ(add("a", "two"), OSStatus::success);
  EXPECT_EQ(keychain()->update({.account = "a"}, {.accessGroup = "three"}), OSStatus::duplicateItem);
  EXPECT_EQ(keychain()->find({.accessGroup = "three"}).status, OSStatus::itemNotFound);

  EXPECT_EQ(keychain()->remove({.account = "a"}), OSStatus::success);
  EXPECT_EQ(keychain()->remove({.account = "a"}), OSStatus::itemNotFound);
}

TEST(KeychainFile, ADamagedStoreIsAnErrorAndIsLeftAsItIs) {
  ASSERT_EQ(add("a"), OSStatus::success);
  Bytes flipped = *readFileIfPresent(storeFile());
  flipped[flipped.size() / 2] ^= 1;

  for (const Bytes& content : {flipped, Bytes{}, Bytes(25)}) {
    replaceFile(storeFile(), content);
    EXPECT_EQ(keychain()->find({.account = "other"}).status, OSStatus::damagedStore);
    EXPECT_EQ(add("b"), OSStatus::damagedStore);
    EXPECT_EQ(readFileIfPresent(storeFile()), content);
  }
}

TEST(KeychainFile, ALostInstallationKeyIsNotReplaced) {
  ASSERT_EQ(add("a"), OSStatus::success);
  const fs::path keyFile = storeFile().replace_filename("installation.key");
  const Bytes key = *readFileIfPresent(keyFile);
  fs::remove(keyFile);
  EXPECT_EQ(add("b"), OSStatus::notAvailable);
  EXPECT_FALSE(fs::exists(keyFile));

  struct HostKey : InstallationKeySource {
    Bytes key;
    SecretBytes installationKey(bool) override { return SecretBytes{key}; }
  };
  const auto source = std::make_shared<HostKey>();
  source->key = key;
  use(source);
  EXPECT_EQ(keychain()->find({.account = "a"}).item.value.text(), "value of a");
}

}  // namespace
}  // namespace krsdk::test
