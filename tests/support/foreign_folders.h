#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

// Folders as another local user would prepare them. Only root can give a folder to another user, or to a group that it
// is not in; such tests skip elsewhere.

namespace krsdk::test {

/// No account needs to exist for it.
inline constexpr uid_t kOtherUser = 1002;

/// Makes the folder with exactly that mode and, if given, that owner and group.
std::filesystem::path plantFolder(const std::filesystem::path& folder, mode_t mode, uid_t owner = -1, gid_t group = -1);

/// Makes a link to `target`, of `owner` if given.
std::filesystem::path plantLink(const std::filesystem::path& link, const std::filesystem::path& target,
                                uid_t owner = -1);

/// A road of short links from `at` to a folder whose real path is longer than the system takes, though the kernel
/// follows the road. Gives the road.
std::filesystem::path plantLongRoad(const std::filesystem::path& at);

/// A group of its own that lists a member besides this process's user, while it lives. Only root can make one.
class GroupListingAnotherUser {
 public:
  GroupListingAnotherUser();
  GroupListingAnotherUser(const GroupListingAnotherUser&) = delete;
  GroupListingAnotherUser& operator=(const GroupListingAnotherUser&) = delete;
  ~GroupListingAnotherUser();

  gid_t id() const { return id_; }

 private:
  std::string name_;
  gid_t id_;
};

/// Gives the folder and everything in it to `kOtherUser`.
void giveToOtherUser(const std::filesystem::path& folder);

/// A copy in the folder of a module library that marks its loading.
std::filesystem::path plantLibrary(const std::filesystem::path& folder);
/// Whether that copy has been loaded, by any process.
bool wasLoaded(const std::filesystem::path& library);

/// A group that no user is in, not even by its own group.
gid_t groupWithoutMembers();
/// The own group of a user other than this process's.
gid_t ownGroupOfAnotherUser();
/// Whether this process's group, as with a user's private group, has no member but the user.
bool ownGroupHasNoOtherMember();

}  // namespace krsdk::test
