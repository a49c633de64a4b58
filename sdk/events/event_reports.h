#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "platform/base/background.h"
#include "sdk/network/interaction.h"

// What the SDK tells a server about a user's key and password.

namespace krsdk {

/// The user was deleted on the device. The report is signed with the key that the deletion read from the entry, since
/// nothing else may still act for the user.
struct UserDeletionEventInteraction {
  /// Another entry of the person that the deletion removed, and its key.
  struct Entry {
    KRUser user;
    SecretBytes authKey;
  };

  static constexpr Version compatibleVersion{.min = 3};
  KRUser user;
  SecretBytes authKey;
  /// Newest first. A renewal cut short leaves two entries, and the server knows the key of one: while it refuses the
  /// report as not authenticated, the report is made again for the next.
  std::vector<Entry> olderEntries;

  void perform(const InteractionContext& context) const;
};

/// The password of a stored user was replaced.
struct ChangedPasswordEventInteraction {
  static constexpr Version compatibleVersion{.min = 4};
  KRUser user;

  void perform(const InteractionContext& context) const;
};

/// A submitted password was accepted.
struct RightPasswordEventInteraction {
  static constexpr Version compatibleVersion{.min = 4};
  KRUser user;

  void perform(const InteractionContext& context) const;
};

/// A submitted password was rejected: the one event that legacy servers hear of too.
struct WrongPasswordNotificationInteraction {
  static constexpr Version compatibleVersion = kAnyVersion;
  KRUser user;

  void perform(const InteractionContext& context) const;
};

/// Sends one of these in the background and returns at once. A report must never change the outcome of what caused it,
/// so one that fails, or that the server is too old for, is dropped without a word. It acts for its user, as a call
/// does: a removal of the user waits for it if it is under way, and drops it if not, so that nothing but the report of
/// the removal goes out once the removal has returned.
template <APIInteraction Report>
void reportEvent(Report report) {
  runInBackground([report = std::move(report)] {
    std::optional<ActingFor> acting;
    if constexpr (!std::is_same_v<Report, UserDeletionEventInteraction>) {
      acting.emplace(report.user);
    }
    execute(report, contextFor(report.user));
  });
}

}  // namespace krsdk
