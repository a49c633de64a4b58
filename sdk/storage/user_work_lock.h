#pragma once

#include <sys/types.h>

#include <memory>

#include <krsdk/user.h>

namespace krsdk {

/// Lets one piece of a user's work with the server run at a time: a first store of a password, a change of it, the
/// finishing of a pending change, a registration, a renewal. It excludes other threads of this process and other
/// processes that share its documents folder, such as an app extension; a process that dies lets go of it. It goes by
/// the user's ID and server, which a renewal keeps, so the renewed user's work waits for the renewal too.
///
///     const UserWorkLock lock{user};
///     // read the user's entry afresh, talk to the server, store
///
/// The thread that holds it may take it again in a call beneath, and then lets go when the outermost lock goes.
/// Waits as long as the holder works; work that holds it must not wait for another thread that takes it.
/// A child that the host forks while the parent holds it has to wait for the parent, like any other process.
/// Throws `std::filesystem::filesystem_error` if its file cannot be made.
class UserWorkLock {
 public:
  explicit UserWorkLock(const KRUser& user);
  UserWorkLock(const UserWorkLock&) = delete;
  UserWorkLock& operator=(const UserWorkLock&) = delete;
  ~UserWorkLock();

  /// Its state within this process, of which a forked child closes the parent's descriptors.
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  /// The process that took it: in a forked child the lock is still the parent's.
  pid_t takenIn_;
};

}  // namespace krsdk
