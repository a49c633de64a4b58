#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gmock/gmock.h>

#include "platform/base/files.h"
#include "tests/support/foreign_folders.h"
#include "tests/support/sandbox.h"

namespace krsdk::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

struct Case {
  std::string name;
  /// Plants the folders under the given one, and gives the folder to check.
  std::function<fs::path(const fs::path&)> plant;
  /// What the refusal names; empty if the folder is the app's own.
  std::string refused;
  /// Only root can give a folder to another user, or to a group that it is not in.
  bool needsRoot = false;
};

std::vector<Case> cases() {
  const std::string other = std::to_string(kOtherUser);
  return {
      {"own", [](const fs::path& at) { return plantFolder(at / "own", 0700); }, ""},
      {"own, open to all", [](const fs::path& at) { return plantFolder(at / "open", 0777); },
       "open can be written by every user"},
      {"in a folder open to all",
       [](const fs::path& at) { return plantFolder(plantFolder(at / "open", 0777) / "own", 0700); },
       "open can be written by every user"},
      {"in a sticky folder open to all, as the temporary folder is",
       [](const fs::path& at) { return plantFolder(plantFolder(at / "sticky", 01777) / "own", 0700); }, ""},
      {"not there yet, in an own folder", [](const fs::path& at) { return at / "own" / "to" / "be"; }, ""},
      {"not there yet, in a folder open to all",
       [](const fs::path& at) { return plantFolder(at / "open", 0777) / "to" / "be"; },
       "open can be written by every user"},
      {"a link to an own folder",
       [](const fs::path& at) {
         fs::create_directory_symlink(plantFolder(at / "own", 0700), at / "link");
         return at / "link";
       },
       ""},
      {"a link to an own folder in a folder open to all",
       [](const fs::path& at) {
         fs::create_directory_symlink(plantFolder(plantFolder(at / "open", 0777) / "own", 0700), at / "link");
         return at / "link";
       },
       "open can be written by every user"},
      {"writable by the user's own group",
       [](const fs::path& at) { return plantFolder(at / "grouped", 0770, ::geteuid(), ::getegid()); },
       ownGroupHasNoOtherMember() ? "" : "grouped can be written by group"},
      {"another user's", [](const fs::path& at) { return plantFolder(at / "theirs", 0700, kOtherUser); },
       "theirs belongs to user " + other, true},
      {"in another user's folder",
       [](const fs::path& at) { return plantFolder(plantFolder(at / "theirs", 0755, kOtherUser) / "own", 0700); },
       "theirs belongs to user " + other, true},
      {"own, in another user's sticky folder",
       [](const fs::path& at) { return plantFolder(plantFolder(at / "theirs", 01777, kOtherUser) / "own", 0700); },
       "theirs belongs to user " + other, true},
      {"a link to another user's folder",
       [](const fs::path& at) {
         fs::create_directory_symlink(plantFolder(at / "theirs", 0700, kOtherUser), at / "link");
         return at / "link";
       },
       "theirs belongs to user " + other, true},
      {"writable by a group without members",
       [](const fs::path& at) { return plantFolder(at / "grouped", 0770, ::geteuid(), groupWithoutMembers()); }, "",
       true},
      {"writable by the own group of another user",
       [](const fs::path& at) { return plantFolder(at / "grouped", 0770, ::geteuid(), ownGroupOfAnotherUser()); },
       "grouped can be written by group", true},
      {"in a folder writable by the own group of another user",
       [](const fs::path& at) {
         return plantFolder(plantFolder(at / "grouped", 0775, ::geteuid(), ownGroupOfAnotherUser()) / "own", 0700);
       },
       "grouped can be written by group", true},
  };
}

TEST(OwnFolder, IsOneThatNoOtherUserCanChangeNorReplace) {
  int index = 0;
  for (const Case& planted : cases()) {
    SCOPED_TRACE(planted.name);
    if (planted.needsRoot && ::geteuid() != 0) {
      continue;
    }
    const fs::path at = plantFolder(sandboxDirectory() / std::to_string(index++), 0700);
    const fs::path folder = planted.plant(at);
    if (planted.refused.empty()) {
      EXPECT_NO_THROW(checkOwnFolder(folder));
      EXPECT_NO_THROW(createOwnDirectories(folder));
      EXPECT_TRUE(fs::is_directory(folder));
      continue;
    }
    const bool existed = fs::exists(folder);
    try {
      createOwnDirectories(folder);
      ADD_FAILURE() << "Not refused";
    } catch (const UntrustedFolder& refused) {
      EXPECT_EQ(refused.folder(), folder);
      EXPECT_EQ(refused.code(), std::errc::permission_denied);
      EXPECT_THAT(refused.message(), HasSubstr(folder.native() + " is not the app's own: "));
      EXPECT_THAT(refused.reason(), HasSubstr(planted.refused));
    }
    EXPECT_EQ(fs::exists(folder), existed) << "Created in a refused folder";
  }
}

TEST(OwnFolder, IsAGroupsWhereTheGroupDatabaseListsNoOneElse) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "Only root can give a folder to another group";
  }
  const auto listed = groupListingAnotherUser();
  if (!listed) {
    GTEST_SKIP() << "No group here lists a member besides the user";
  }
  const fs::path folder = plantFolder(sandboxDirectory() / "listed", 0770, ::geteuid(), *listed);
  EXPECT_THROW(checkOwnFolder(folder), UntrustedFolder);
  ::chmod(folder.c_str(), 0750);
  EXPECT_NO_THROW(checkOwnFolder(folder));
}

}  // namespace
}  // namespace krsdk::test
