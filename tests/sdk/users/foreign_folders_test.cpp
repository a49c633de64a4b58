#include "tests/support/foreign_folders.h"

#include <unistd.h>

#include <fstream>

#include <krsdk/cryptoapi.h>
#include <krsdk/csp/constants.h>

#include "platform/services.h"
#include "sdk/common/housekeeping.h"
#include "tests/sdk/users/enrolled_user.h"
#include "tests/support/child_process.h"
#include "tests/support/fakes.h"
#include "tests/support/sandbox.h"

// Another local user prepares the app's folders before it starts, or changes them under it. The app is root here, as
// only root can give a folder to another user.

namespace krsdk::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::IsEmpty;

const server::UserRecord kGostUser{.userID = "u1", .family = Family::Gost};

fs::path dataFolder() { return platform::app()->documentsDirectory(); }

std::vector<fs::path> filesIn(const fs::path& folder) {
  return {fs::recursive_directory_iterator{folder}, fs::recursive_directory_iterator{}};
}

/// The refusal that a host sees: it names the folder.
testing::AssertionResult refuses(const fs::path& folder, const std::function<void()>& call) {
  try {
    call();
    return testing::AssertionFailure() << "Not refused";
  } catch (const FileError& error) {
    if (error.rawValue() != FileError::permissionDenied ||
        error.message().find(folder.native() + " is not the app's own") == std::string::npos) {
      return testing::AssertionFailure() << error.what();
    }
    return testing::AssertionSuccess();
  } catch (const std::exception& error) {
    return testing::AssertionFailure() << error.what();
  }
}

testing::AssertionResult refusesTheDataFolder(const std::function<void()>& call) { return refuses(dataFolder(), call); }

/// Points the link elsewhere at once, as its owner may while the app runs.
void relink(const fs::path& link, const fs::path& target) {
  const fs::path next = link.native() + ".next";
  fs::create_directory_symlink(target, next);
  fs::rename(next, link);
}

/// Names a library for the readers in the provider's settings, which the next process reads.
void nameReaderLibrary(const fs::path& library) {
  std::ofstream{dataFolder() / "gostcsp" / "etc" / "config.ini", std::ios::app}
      << "\n[config\\apppath]\nlibrdrfat12.so = \"" << library.native() << "\"\n";
}

/// The user of the sandbox signs the transaction, in a process that starts after the settings have changed. Expects
/// the refusal of the folder, and that the library is not loaded.
const ChildRoutine signRefusingTheLibrary{
    "signRefusingTheLibrary", [](const ChildArguments& arguments) {
      startSDK();
      const KRUser user = onlyUser();
      Users::submit(kPassword, user).get();
      const KRTransaction transaction = KRTransactionsManager::getTransaction(arguments.at(0), user).get();
      EXPECT_TRUE(refuses(arguments.at(1), [&] { KRTransactionsManager::sign(transaction, user, {}, {}).get(); }));
      EXPECT_FALSE(wasLoaded(arguments.at(2)));
    }};

const ChildRoutine startAndSign{
    "startAndSign", [](const ChildArguments& arguments) {
      const auto logger = RecordingLogger::install();
      startSDK();
      EXPECT_THAT(Users::users(), IsEmpty());
      EXPECT_THAT(logger->text(), HasSubstr(dataFolder().native() + " is not the app's own: " + dataFolder().native() +
                                            " can be written by every user"));
      // Opening a container registers the readers, whose libraries the settings name.
      HCRYPTPROV context = 0;
      EXPECT_FALSE(CryptAcquireContextA(&context, "abc", nullptr, PROV_GOST_2012_256, CRYPT_SILENT));
      EXPECT_FALSE(wasLoaded(arguments.at(0)));
    }};

struct RefusedFolders : testing::Test {
  /// The enrolment is refused before it writes a file.
  void expectNoEnrolment(const fs::path& theirs) {
    startSDK();
    for (const Family family : {Family::Gost, Family::Ecdsa}) {
      const server::UserRecord record{.userID = "u1", .family = family};
      EXPECT_TRUE(refusesTheDataFolder([&] { enrolled(activated(server::enrol(bank, record))); }));
    }
    EXPECT_THAT(Users::users(), IsEmpty());
    EXPECT_TRUE(refusesTheDataFolder(KRSDK::removeAllUsers));
    EXPECT_THAT(filesIn(theirs), IsEmpty());
  }

  StandInServer bank;
};

TEST_F(RefusedFolders, ADataFolderOpenToAllIsRefused) { expectNoEnrolment(plantFolder(dataFolder(), 0777)); }

// A link in the Caches folder is removed with the rest, and what it leads to stays.
TEST_F(RefusedFolders, ClearingTheCachesFolderFollowsNoLinkInIt) {
  const fs::path mine = plantFolder(sandboxDirectory() / "mine", 0700);
  std::ofstream{plantFolder(mine / "letters", 0700) / "letter.txt"} << "Dear";
  startSDK();
  const fs::path caches = sdkCachesDirectory();
  fs::create_directory_symlink(mine, caches / "mine");
  fs::create_directory_symlink(mine / "letters", plantFolder(caches / "folder", 0700) / "letters");
  KRSDK::clearCaches();
  EXPECT_THAT(filesIn(caches), IsEmpty());
  EXPECT_TRUE(fs::exists(mine / "letters" / "letter.txt"));
}

// The provider's settings folder is open to all: no activation code would do, and the host hears why.
TEST_F(RefusedFolders, AProviderSettingsFolderOpenToAllRefusesTheActivation) {
  const fs::path settings = plantFolder(dataFolder() / "gostcsp" / "etc", 0777);
  startSDK();
  const KRUser user = Users::importUser(server::enrol(bank, kGostUser));
  EXPECT_TRUE(refuses(settings, [&] { Users::activate(user, server::kActivationCode).get(); }));
}

// The data folder is a link of the user's, which they point elsewhere while a registration runs, once the call has
// judged it: the call goes on with the folder that it judged.
TEST_F(RefusedFolders, ALinkOnTheWayThatChangesDuringACallChangesNothing) {
  const fs::path first = plantFolder(sandboxDirectory() / "first", 0700);
  const fs::path second = plantFolder(sandboxDirectory() / "second", 0700);
  plantFolder(dataFolder().parent_path(), 0700);
  fs::create_directory_symlink(first, dataFolder());
  startSDK();
  for (const Family family : {Family::Gost, Family::Ecdsa}) {
    const std::string userID = family == Family::Gost ? "gost" : "ecdsa";
    SCOPED_TRACE(userID);
    const KRUser user = activated(server::enrol(bank, {.userID = userID, .family = family}));
    // Just before the new key is made and stored: the call judges the folder, as any step may, and then it changes.
    onLogLine("Generate new public key", [&] {
      platform::documentsDirectory();
      relink(dataFolder(), second);
    });
    registerUser(user);
    EXPECT_THAT(filesIn(second), IsEmpty());
    relink(dataFolder(), first);
  }
}

// The settings name a library at the end of a road of links that the kernel follows, but whose real path is longer
// than the system takes: what cannot be judged is not loaded.
TEST_F(RefusedFolders, ALibraryThatCannotBeJudgedReachesTheAppAsARefusal) {
  startSDK();
  enrolled(activated(server::enrol(bank, kGostUser)));
  bank.addTransaction({.id = "t1", .userID = "u1", .text = "Pay"});
  waitForBackgroundWork();
  const fs::path road = plantLongRoad(plantFolder(sandboxDirectory() / "own", 0700));
  const fs::path library = plantLibrary(road);
  nameReaderLibrary(library);
  EXPECT_TRUE(ChildProcess(signRefusingTheLibrary, {"t1", road, library}).succeeds());
  EXPECT_FALSE(wasLoaded(library));
}

struct ForeignFolders : RefusedFolders {
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "Only root can give a folder to another user";
    }
  }
};

TEST_F(ForeignFolders, ADataFolderThatLinksFromAFolderOpenToAllToAnotherUsersFolderIsRefused) {
  const fs::path shared = plantFolder(sandboxDirectory() / "shared", 01777);
  const fs::path theirs =
      plantFolder(plantFolder(sandboxDirectory() / "mallory", 0755, kOtherUser) / "app", 0777, kOtherUser);
  setenv("XDG_DATA_HOME", shared.c_str(), 1);
  fs::create_directory_symlink(theirs, dataFolder());
  expectNoEnrolment(theirs);
}

TEST_F(ForeignFolders, ADataFolderOfAnotherUsersIsRefused) {
  expectNoEnrolment(plantFolder(dataFolder(), 0777, kOtherUser));
}

// Their link leads to a folder of the person's: what they could point elsewhere at any moment is refused all the same.
TEST_F(ForeignFolders, ADataFolderThatIsALinkOfAnotherUsersIsRefused) {
  const fs::path mine = plantFolder(sandboxDirectory() / "mine", 0700);
  for (const uid_t owner : {kOtherUser, ::geteuid()}) {
    SCOPED_TRACE(owner);
    const fs::path theirs = plantFolder(sandboxDirectory() / "mallory" / std::to_string(owner), 0755, kOtherUser);
    setenv("XDG_DATA_HOME", theirs.c_str(), 1);
    plantLink(dataFolder(), mine, owner);
    expectNoEnrolment(mine);
  }
}

TEST_F(ForeignFolders, ADataFolderReachedByGoingBackOutOfAnotherUsersFolderIsRefused) {
  const fs::path mine = plantFolder(sandboxDirectory() / "mine", 0700);
  const fs::path theirs = plantFolder(plantFolder(sandboxDirectory() / "mallory", 0755, kOtherUser) / "x", 0755);
  setenv("XDG_DATA_HOME", (theirs / ".." / ".." / "mine").c_str(), 1);
  expectNoEnrolment(mine);
}

// Another user makes the Caches folder a link of theirs to a folder of the person's: the app's start clears nothing
// of it, whether the Caches folder is reached through their folder or through their link in the temporary folder.
TEST_F(ForeignFolders, ACachesFolderThatAnotherUserLinksToAFolderOfThePersonsIsNotCleared) {
  const fs::path mine = plantFolder(sandboxDirectory() / "mine", 0700);
  std::ofstream{mine / "letter.txt"} << "Dear";
  const fs::path theirs = plantFolder(sandboxDirectory() / "mallory", 0755, kOtherUser);
  const fs::path shared = plantFolder(sandboxDirectory() / "tmp", 01777);
  for (const fs::path& caches : {theirs / "c", plantLink(shared / "c", theirs / "c", kOtherUser)}) {
    SCOPED_TRACE(caches);
    setenv("XDG_CACHE_HOME", caches.c_str(), 1);
    const fs::path kr = platform::app()->cachesDirectory() / "kr";
    if (!fs::exists(kr.parent_path())) {
      plantFolder(kr.parent_path(), 0755, kOtherUser);
      plantLink(kr, mine, kOtherUser);
    }
    const auto logger = RecordingLogger::install();
    startSDK();
    EXPECT_TRUE(fs::exists(mine / "letter.txt"));
    EXPECT_THAT(logger->text(), HasSubstr(kr.native() + " is not the app's own"));
    KRSDK::removeAllUsers();
    KRSDK::clearCaches();
    EXPECT_TRUE(fs::exists(mine / "letter.txt"));
  }
}

TEST_F(ForeignFolders, AProviderFolderThatAnotherUserPutInPlaceLoadsNoLibraryOfTheirs) {
  startSDK();
  enrolled(activated(server::enrol(bank, kGostUser)));
  waitForBackgroundWork();

  // The data folder is root's, but open to all: the other user moves the provider's folder away, and puts their own in
  // its place, whose settings name their library.
  plantFolder(dataFolder(), 0777);
  const fs::path provider = dataFolder() / "gostcsp";
  fs::rename(provider, dataFolder() / "moved");
  fs::copy(dataFolder() / "moved", provider, fs::copy_options::recursive);
  const fs::path library = plantLibrary(plantFolder(sandboxDirectory() / "mallory", 0755, kOtherUser));
  std::ofstream{provider / "etc" / "config.ini", std::ios::app} << "\n[config\\apppath]\nlibrdrfat12.so = \""
                                                                << library.native() << "\"\n";
  giveToOtherUser(provider);

  EXPECT_TRUE(ChildProcess(startAndSign, {library}).succeeds());
  EXPECT_FALSE(wasLoaded(library));
}

}  // namespace
}  // namespace krsdk::test
