#include "tests/support/foreign_folders.h"

#include <unistd.h>

#include <fstream>

#include <krsdk/cryptoapi.h>
#include <krsdk/csp/constants.h>

#include "platform/services.h"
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

/// The refusal that a host sees: it names the data folder.
testing::AssertionResult refusesTheDataFolder(const std::function<void()>& call) {
  try {
    call();
    return testing::AssertionFailure() << "Not refused";
  } catch (const FileError& error) {
    if (error.rawValue() != FileError::permissionDenied ||
        error.message().find(dataFolder().native() + " is not the app's own") == std::string::npos) {
      return testing::AssertionFailure() << error.what();
    }
    return testing::AssertionSuccess();
  }
}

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
