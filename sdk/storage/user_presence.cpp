#include "sdk/storage/user_presence.h"

#include <unistd.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <krsdk/error.h>

#include "platform/base/fork_safe_mutex.h"
#include "platform/base/immortal.h"
#include "sdk/logging/log.h"
#include "sdk/storage/person.h"
#include "sdk/storage/storage_manager.h"

namespace krsdk {
namespace {

/// The people of this process, as `personOf` names them, whom work acts for or who are being removed, and the users,
/// by storage ID, who have been removed. Work is counted by person: a renewal leaves the person's work under way with
/// the value from before it, and a removal takes every entry of the person.
struct Presence {
  struct Activity {
    int workCount = 0;
    bool isBeingRemoved = false;
  };

  bool isGone(const KRUser& user) const {
    const auto found = activities.find(personOf(user));
    return removed.contains(user.internal.storageID) || (found != activities.end() && found->second.isBeingRemoved);
  }

  void endWork(const std::string& person) {
    const std::scoped_lock lock{mutex};
    --activities[person].workCount;
    forgetIfIdle(person);
  }

  void endRemoval(const KRUser& user, bool isRemoved) {
    const std::scoped_lock lock{mutex};
    if (isRemoved) {
      removed.insert(user.internal.storageID);
    }
    const std::string person = personOf(user);
    activities[person].isBeingRemoved = false;
    forgetIfIdle(person);
  }

  /// Called under the lock. A removal may be waiting for this.
  void forgetIfIdle(const std::string& person) {
    if (const auto found = activities.find(person);
        found != activities.end() && found->second.workCount == 0 && !found->second.isBeingRemoved) {
      activities.erase(found);
    }
    idle.notify_all();
  }

  /// Called under `lock`, which it lets go while it says so: the host's logger may call in.
  void awaitWorkFor(const KRUser& user, std::unique_lock<std::mutex>& lock) {
    const std::string person = personOf(user);
    if (activities[person].workCount == 0) {
      return;
    }
    lock.unlock();
    logDebug(Category::storage, "Waiting for the work of the user {} to end", user.userID);
    lock.lock();
    idle.wait(lock, [&] { return activities[person].workCount == 0; });
  }

  /// In a forked child, whose only thread is the one that forked: the work and the removals under way belong to the
  /// parent's threads, which the child has not, and the lock and the condition may be held or waited on by them. Which
  /// users are removed stays true.
  void forgetTheParentsThreads() {
    activities.clear();
    std::construct_at(&mutex);
    std::construct_at(&idle);
  }

  std::mutex mutex;
  std::condition_variable idle;
  std::map<std::string, Activity> activities;
  /// Storage IDs are never given again, so this only grows by one for each deletion.
  std::set<std::string> removed;
};

Presence& presence() {
  static Immortal<Presence> state;
  return *state;
}

// Made and registered at load, before any thread can fork: a child forked while another thread made them would wait
// for that thread for ever at its own first use. The lock is held across the fork, so that the child copies the table
// between two changes.
[[maybe_unused]] const int noticingForks =
    (presence(), registerForkHandlers([] { presence().mutex.lock(); }, [] { presence().mutex.unlock(); },
                                      [] { presence().forgetTheParentsThreads(); }));

/// Another process may have removed the user. A store that cannot be read does not count as a removal.
bool isMarkedRemoved(const KRUser& user) {
  const auto entity = StorageManager::fetchEntity(user);
  return entity && entity->isRemoved;
}

}  // namespace

ActingFor::ActingFor(const KRUser& user) : person_{personOf(user)}, countedIn_{::getpid()} {
  Presence& state = presence();
  {
    const std::scoped_lock lock{state.mutex};
    if (state.isGone(user)) {
      throw KRError{KRError::userNotFound};
    }
    ++state.activities[person_].workCount;
  }
  // Counted first, so that a removal which begins after the store was read waits for this work.
  if (isMarkedRemoved(user)) {
    state.endWork(person_);
    throw KRError{KRError::userNotFound};
  }
}

ActingFor::~ActingFor() {
  // A child forked meanwhile has not counted it.
  if (::getpid() == countedIn_) {
    presence().endWork(person_);
  }
}

void ActingFor::requirePresent(const KRUser& user) {
  if (isRemovedHere(user) || isMarkedRemoved(user)) {
    throw KRError{KRError::userNotFound};
  }
}

bool ActingFor::isRemovedHere(const KRUser& user) {
  Presence& state = presence();
  const std::scoped_lock lock{state.mutex};
  return state.isGone(user);
}

void removeOnceIdle(const KRUser& user, const std::function<void()>& remove) {
  Presence& state = presence();
  const std::string person = personOf(user);
  std::unique_lock lock{state.mutex};
  if (isWithinLogger() && state.activities.contains(person)) {
    // The work or the removal that it would wait for may be the one that called the logger.
    throw KRError{KRError::internalError};
  }
  // A removal that is under way already is waited for, and then this one repeats it.
  state.idle.wait(lock, [&] { return !state.activities[person].isBeingRemoved; });
  state.activities[person].isBeingRemoved = true;
  state.awaitWorkFor(user, lock);
  lock.unlock();
  try {
    remove();
  } catch (...) {
    state.endRemoval(user, false);
    throw;
  }
  state.endRemoval(user, true);
}

}  // namespace krsdk
