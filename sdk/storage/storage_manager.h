#pragma once

#include <vector>

#include <krsdk/error.h>

#include "sdk/storage/user_entity.h"

namespace krsdk {

/// The enrolled users, kept across launches. Safe from any thread.
class StorageManager {
 public:
  /// Those who have not been removed, oldest first. A failure is logged and gives none.
  static std::vector<KRUser> fetchUsers();
  /// The same enrolment as it is stored now. Throws `userNotFound`.
  static KRUser fetchUser(const KRUser& user);
  /// Finds removed entries too. A failure is logged and gives nothing.
  static std::optional<KRUserEntity> fetchEntity(const KRUser& user);
  /// The entry of a user who is still listed. Throws `userNotFound` once the entry is removed, as a deletion or a
  /// renewal in this process or another may have done since the caller's value was read; throws `absent` if there is
  /// no entry or it cannot be read.
  static KRUserEntity fetchListedEntity(const KRUser& user, KRError::Code absent);
  /// The listed user whom one renewal or more stored in place of this removed one: the same person at the same server,
  /// stored after this one and before its removal, or after and before the removal of an entry so stored, and so on;
  /// or the listed entry of the person that was stored before such a removal, as the settling of a renewal cut short
  /// keeps the older entry in place of the newer. A failure is logged and gives nothing.
  static std::optional<KRUser> fetchSuccessor(const KRUser& user);
  /// The listed entries of the same person at the same server, oldest first. More than one is left only by a renewal
  /// that is under way or was cut short. Throws `storageNotInitialized` or the error of the database.
  static std::vector<KRUser> fetchEntriesOf(const KRUser& user);

  /// Creates the user's entry from the `kAuth` and `kHMAC` handles, or updates it; a new password then needs the old
  /// one in the `password` handle. The `deviceToken` and `publicKey` handles move into the entry, and a GOST container
  /// follows the password.
  ///
  /// A failure changes neither the entry, the container nor the handles. After a kill at any point, either the old or
  /// the new password opens both.
  ///
  /// Throws `emptyPassword`, `emptyName`, `storageNotInitialized`, `userIsNotActivated`, `handleInvalid`,
  /// `invalidPassword`, or the error of the keys or the database.
  static void save(const KRUser& user, const std::optional<std::string>& name,
                   const std::optional<SecretBytes>& password, const std::optional<Bytes>& credentialsSalt);
  /// Creates the entry of a user that takes the place of `replaced`, with the name of the replaced entry and, with
  /// online credentials, its credentials salt, which the server keeps for the person's password. The transaction that
  /// inserts the entry finds the replaced one listed, or throws `userNotFound` and stores nothing; so a deletion of the
  /// replaced user in another process, which removes every entry of the person, cannot miss this one. Else throws as
  /// `save` does. The caller holds the person's `UserWorkLock`.
  static void saveReplacement(const KRUser& user, const KRUser& replaced, const SecretBytes& password);
  /// The same for a stored user alone, and a new password is not reported to the server. False if there is no entry;
  /// throws `userNotFound` if it has been removed.
  static bool update(const KRUser& user, const std::optional<std::string>& name,
                     const std::optional<SecretBytes>& password, const std::optional<Bytes>& credentialsSalt);

  /// Sets or clears the entry's `pendingChange`; a new password clears it too. Throws as `removeUser` does.
  static void setPendingChange(const KRUser& user, const std::optional<Bytes>& change);

  /// Marks the entry removed, and drops the user's handles, key pairs and container. Gives the entry as it was if this
  /// call is the one that took it off the list, whichever process another removal runs in.
  /// Throws `storageNotInitialized` or the error of the database.
  static std::optional<KRUserEntity> removeUser(const KRUser& user);
  /// The same for a user whose successor is stored, but only while the user is listed: one that has been removed
  /// meanwhile throws `userNotFound` and stays as it is.
  static void removeReplacedUser(const KRUser& user);

  /// Finishes a change of password that was cut short, given the password that opens the entry. A password that no
  /// longer opens it, such as one read before another change, leaves everything as it is. A failure is logged, and the
  /// next call tries again.
  static void resumePasswordChange(const KRUser& user, const SecretBytes& password);
};

}  // namespace krsdk
