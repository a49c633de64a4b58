#pragma once

#include "sdk/crypto/cryptor.h"
#include "sdk/storage/user_table.h"

namespace krsdk {

/// Puts a user's entry and, for a GOST user, the key container under a new password.
///
/// The two cannot change in one step. So the entry goes first and carries the container's old PIN, under the new
/// password, until the container has followed. Before that write the old password opens both; after it the new one
/// does, by way of `resume` if the process was killed in between.
class PasswordChange {
 public:
  PasswordChange(const KRUser& user, SecretBytes oldPassword, SecretBytes newPassword);

  /// Gives the entry its keys under the new password, for the caller to write.
  void protect(KRUserEntity& entity, const UserKeys& keys) const;
  /// Makes the container follow the written entry. If this throws, the container is unchanged and the caller takes the
  /// write back.
  void complete(UserTable& table, KRUserEntity entity) const;

  /// Finishes what a kill cut short, or moves a container that is newer than the entry. `password` opens the entry.
  static void resume(UserTable& table, KRUserEntity& entity, const KRUser& user, const SecretBytes& password);

 private:
  const KRUser& user_;
  SecretBytes oldPassword_;
  SecretBytes newPassword_;
};

}  // namespace krsdk
