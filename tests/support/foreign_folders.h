#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

// Folders as another local user would prepare them. Only root can give a folder to another user, or to a group that it
// is not in; such tests skip elsewhere.

namespace krsdk::test {

/// No account needs to exist for it.
inline constexpr uid_t kOtherUser = 1002;

/// Makes the folder with exactly that mode and, if given, that owner and group.
std::filesystem::path plantFolder(const std::filesystem::path& folder, mode_t mode, uid_t owner = -1, gid_t group = -1);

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
/// A group that the group database lists a member of besides this process's user, if there is one.
std::optional<gid_t> groupListingAnotherUser();
/// Whether this process's group, as with a user's private group, has no member but the user.
bool ownGroupHasNoOtherMember();

}  // namespace krsdk::test
