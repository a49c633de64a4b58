#include "tests/support/foreign_folders.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <system_error>

namespace krsdk::test {
namespace {

namespace fs = std::filesystem;

/// Whether some user's entry in the user database passes the test.
bool anyUser(const std::function<bool(const passwd&)>& test) {
  bool found = false;
  ::setpwent();
  while (const passwd* entry = ::getpwent()) {
    if (test(*entry)) {
      found = true;
      break;
    }
  }
  ::endpwent();
  return found;
}

bool namesAnotherUser(const char* name) {
  const passwd* entry = ::getpwnam(name);
  return entry == nullptr || entry->pw_uid != ::geteuid();
}

bool listsAnotherUser(const group& entry) {
  for (char** name = entry.gr_mem; *name != nullptr; ++name) {
    if (namesAnotherUser(*name)) {
      return true;
    }
  }
  return false;
}

[[noreturn]] void fail(std::string_view what, const fs::path& folder) {
  throw fs::filesystem_error{std::string{what}, folder, std::error_code{errno, std::generic_category()}};
}

}  // namespace

fs::path plantFolder(const fs::path& folder, mode_t mode, uid_t owner, gid_t group) {
  fs::create_directories(folder);
  // The owner first: a change of owner may clear the mode's special bits.
  if (::chown(folder.c_str(), owner, group) != 0) {
    fail("chown", folder);
  }
  if (::chmod(folder.c_str(), mode) != 0) {
    fail("chmod", folder);
  }
  return folder;
}

fs::path plantLink(const fs::path& link, const fs::path& target, uid_t owner) {
  fs::create_symlink(target, link);
  if (::lchown(link.c_str(), owner, -1) != 0) {
    fail("lchown", link);
  }
  return link;
}

fs::path plantLongRoad(const fs::path& at) {
  // Each link leads to a long name beside it, so that the road stays short while the real path grows.
  const std::string longName(250, 'n');
  fs::path road = at;
  for (int step = 0; step < 17; ++step) {
    fs::create_directory(road / longName);
    road = plantLink(road / ("s" + std::to_string(step)), longName);
  }
  return road;
}

GroupListingAnotherUser::GroupListingAnotherUser() : name_{"krsdk-listed-" + std::to_string(::getpid())} {
  // The tools of the system write the group database whole, so that a reader at the same moment sees it whole.
  const std::string command = "groupadd --users nobody " + name_;
  const group* made = std::system(command.c_str()) == 0 ? ::getgrnam(name_.c_str()) : nullptr;
  if (made == nullptr) {
    throw std::runtime_error{"Cannot make the group " + name_};
  }
  id_ = made->gr_gid;
}

GroupListingAnotherUser::~GroupListingAnotherUser() { std::system(("groupdel " + name_).c_str()); }

void giveToOtherUser(const fs::path& folder) {
  const auto give = [](const fs::path& path) {
    if (::lchown(path.c_str(), kOtherUser, kOtherUser) != 0) {
      fail("lchown", path);
    }
  };
  give(folder);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator{folder}) {
    give(entry.path());
  }
}

fs::path plantLibrary(const fs::path& folder) {
  const fs::path library = folder / "libplanted.so";
  fs::copy_file(KRSDK_PLANTED_LIBRARY, library);
  return library;
}

bool wasLoaded(const fs::path& library) {
  std::error_code unreachable;
  return fs::exists(library.native() + ".loaded", unreachable);
}

gid_t groupWithoutMembers() {
  gid_t candidate = kOtherUser;
  while (::getgrgid(candidate) != nullptr || anyUser([&](const passwd& entry) { return entry.pw_gid == candidate; })) {
    ++candidate;
  }
  return candidate;
}

gid_t ownGroupOfAnotherUser() {
  gid_t found = 0;
  const bool any = anyUser([&](const passwd& entry) {
    found = entry.pw_gid;
    return entry.pw_uid != ::geteuid() && entry.pw_gid != ::getegid();
  });
  if (!any) {
    throw std::runtime_error{"No other user has a group of their own"};
  }
  return found;
}

bool ownGroupHasNoOtherMember() {
  const group* entry = ::getgrgid(::getegid());
  return !(entry != nullptr && listsAnotherUser(*entry)) &&
         !anyUser([](const passwd& user) { return user.pw_gid == ::getegid() && user.pw_uid != ::geteuid(); });
}

}  // namespace krsdk::test
