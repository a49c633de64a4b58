#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include <krsdk/user.h>

namespace krsdk {

/// Work that acts for one user, such as an interaction with the user's server. While it lasts, a removal of the user
/// waits for it to end, and so does a removal of any other entry of the person, such as one that a renewal made
/// meanwhile.
///
/// A user counts as removed once the store marks the entry so, which another process may have done, or once this
/// process has removed the user, stored or not. Nothing acts for such a user; the report of the removal is the one
/// request that still goes out for it.
class ActingFor {
 public:
  /// Throws `userNotFound` if the user is removed, or its removal has begun.
  explicit ActingFor(const KRUser& user);
  ActingFor(const ActingFor&) = delete;
  ActingFor& operator=(const ActingFor&) = delete;
  ~ActingFor();

  /// The same test alone, for each step of a longer work: a request, or a transaction of a batch.
  static void requirePresent(const KRUser& user);
  /// Whether this process has begun to remove the user, or has removed it, whatever the store says.
  static bool isRemovedHere(const KRUser& user);

 private:
  /// As `personOf` names it.
  std::string person_;
  pid_t countedIn_;
};

/// Runs `remove` once the work that acts for the person has ended, and lets no new work for the person begin until it
/// returns. From then on the user counts as removed, unless `remove` throws.
///
/// Throws `internalError`, and removes nothing, if called from the host's logger while work for the user or its removal
/// is under way: that work may be what called the logger, and would never end.
void removeOnceIdle(const KRUser& user, const std::function<void()>& remove);

}  // namespace krsdk
