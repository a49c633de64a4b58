#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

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
      {"in an own folder in a folder open to all",
       [](const fs::path& at) {
         // Not root's alone, so that the walk goes on above it.
         const bool isRoot = ::geteuid() == 0;
         const fs::path open = plantFolder(at / "open", 0777);
         return plantFolder(
             plantFolder(open / "mid", isRoot ? 0770 : 0700, -1, isRoot ? groupWithoutMembers() : -1) / "own", 0700);
       },
       "open can be written by every user"},
      {"a link of the user's own in a sticky folder open to all, to an own folder",
       [](const fs::path& at) {
         return plantLink(plantFolder(at / "sticky", 01777) / "link", plantFolder(at / "own", 0700));
       },
       ""},
      {"a link to an own folder, in a folder open to all",
       [](const fs::path& at) {
         return plantLink(plantFolder(at / "open", 0777) / "link", plantFolder(at / "own", 0700));
       },
       "open can be written by every user"},
      {"out of a folder open to all by ..",
       [](const fs::path& at) {
         plantFolder(at / "own", 0700);
         return plantFolder(plantFolder(at / "open", 0777) / "in", 0700) / ".." / ".." / "own";
       },
       "open can be written by every user"},
      {"a road of links that leads further than the system takes", [](const fs::path& at) { return plantLongRoad(at); },
       "cannot be checked: File name too long"},
      {"a loop of links", [](const fs::path& at) { return plantLink(at / "loop", at / "loop") / "own"; },
       "cannot be checked: Too many levels of symbolic links"},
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
      {"a link of another user's to an own folder",
       [](const fs::path& at) { return plantLink(at / "link", plantFolder(at / "own", 0700), kOtherUser); },
       "link is a link of user " + other, true},
      {"a link of another user's in a sticky folder, to an own folder",
       [](const fs::path& at) {
         return plantLink(plantFolder(at / "sticky", 01777) / "link", plantFolder(at / "own", 0700), kOtherUser);
       },
       "link is a link of user " + other, true},
      {"a link to an own folder, in another user's folder",
       [](const fs::path& at) {
         return plantLink(plantFolder(at / "theirs", 0755, kOtherUser) / "link", plantFolder(at / "own", 0700));
       },
       "theirs belongs to user " + other, true},
      {"out of another user's folder by ..",
       [](const fs::path& at) {
         plantFolder(at / "own", 0700);
         return plantFolder(plantFolder(at / "theirs", 0755, kOtherUser) / "x", 0700) / ".." / ".." / "own";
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
      // What is used from then on is where the path leads, which no link changes any more.
      EXPECT_EQ(checkOwnFolder(folder), fs::weakly_canonical(folder));
      const fs::path made = createOwnDirectories(folder);
      EXPECT_EQ(made, fs::canonical(folder));
      EXPECT_TRUE(fs::is_directory(folder));
      continue;
    }
    std::error_code unreachable;
    const bool existed = fs::exists(folder, unreachable);
    try {
      createOwnDirectories(folder);
      ADD_FAILURE() << "Not refused";
    } catch (const UntrustedFolder& refused) {
      EXPECT_EQ(refused.folder(), folder);
      EXPECT_EQ(refused.code(), std::errc::permission_denied);
      EXPECT_THAT(refused.message(), HasSubstr(folder.native() + " is not the app's own: "));
      EXPECT_THAT(refused.reason(), HasSubstr(planted.refused));
    }
    EXPECT_EQ(fs::exists(folder, unreachable), existed) << "Created in a refused folder";
  }
}

TEST(OwnFolder, IsAGroupsWhereTheGroupDatabaseListsNoOneElse) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "Only root can give a folder to another group";
  }
  const GroupListingAnotherUser listed;
  const fs::path folder = plantFolder(sandboxDirectory() / "listed", 0770, ::geteuid(), listed.id());
  EXPECT_THROW(checkOwnFolder(folder), UntrustedFolder);
  ::chmod(folder.c_str(), 0750);
  EXPECT_NO_THROW(checkOwnFolder(folder));
}

bool isRefused(const fs::path& folder) {
  try {
    checkOwnFolder(folder);
    return false;
  } catch (const UntrustedFolder&) {
    return true;
  }
}

// A public call judges each folder once. What it found holds for that call alone: another thread, a forked child and
// the next call judge afresh.
TEST(OwnFolder, IsJudgedOnceInACallAndAfreshInAnother) {
  const fs::path folder = plantFolder(sandboxDirectory() / "own", 0700);
  {
    const JudgedFolders call;
    EXPECT_FALSE(isRefused(folder));
    fs::permissions(folder, fs::perms::all);
    EXPECT_FALSE(isRefused(folder));
    std::thread{[&] { EXPECT_TRUE(isRefused(folder)); }}.join();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::_exit(isRefused(folder) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "A forked child took its parent's judgement";
  }
  EXPECT_TRUE(isRefused(folder));
}

// What the check did not find is made, and judged again: another user may have made a folder of the path meanwhile.
TEST(OwnFolder, IsJudgedAgainOnceMade) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "Only root can give a folder to another user";
  }
  const fs::path sticky = plantFolder(sandboxDirectory() / "sticky", 01777);
  const JudgedFolders call;
  EXPECT_FALSE(isRefused(sticky / "theirs" / "own"));
  plantFolder(sticky / "theirs", 0755, kOtherUser);
  EXPECT_THROW(createOwnDirectories(sticky / "theirs" / "own"), UntrustedFolder);
  EXPECT_FALSE(fs::exists(sticky / "theirs" / "own")) << "Made in a refused folder";
}

}  // namespace
}  // namespace krsdk::test
