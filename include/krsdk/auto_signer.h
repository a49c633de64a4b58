#pragma once

#include <vector>

#include <krsdk/extra_parameters.h>
#include <krsdk/task.h>
#include <krsdk/transaction.h>
#include <krsdk/user.h>

namespace krsdk {

/// A scoring provider's name and settings, for a host to keep together.
template <typename Settings>
struct KRScoringSettings {
  std::string provider;
  Settings settings;
};

/// Confirms transactions that the server rates as low in risk, with a key of its own that needs no password.
///
/// Requests fail as those of `KRTransactionsManager` do. All but `autosign` fail with `apiIsNotSupported` below API
/// version 3.
class KRSDK_API KRAutoSigner {
 public:
  KRAutoSigner() = delete;

  /// Makes the key and tells the server, unless the user `isRegisteredToAutosign()`. A failure leaves no key behind,
  /// and a registration that was cut short, by a kill or a lost answer, counts as none: the next one replaces its key.
  /// Registrations of one user run one at a time, also in two processes: a later one finds what the earlier one left.
  /// Fails with `autosignUnavailable` if the user's options do not allow autosign.
  static Task<void> registerToAutosign(KRUser user);

  /// The server's answer as it is, or what `Settings::decode(const Json&)` makes of it.
  template <typename Settings = Json>
  static Task<Settings> getScoringSettings(KRUser user) {
    const auto state = std::make_shared<detail::TaskState<Settings>>();
    return {state, fetchScoringSettings(std::move(user), [state](Result<Json> answer) {
              if constexpr (std::same_as<Settings, Json>) {
                state->finish(std::move(answer));
              } else {
                state->finish(Result<Settings>::of([&] { return Settings::decode(answer.get()); }));
              }
            })};
  }

  /// The IDs of the transactions that may be autosigned. This and `autosign` fail with `autosignUnavailable` unless the
  /// user is allowed to and registered, and with `userNotFound` once the user has been deleted, here or in another
  /// process.
  static Task<std::vector<std::string>> getAutosignTransactionsList(KRUser user);

  /// Fails with `binaryDataIsRequired` until the transaction's binary data has been fetched.
  static Task<void> autosign(KRTransaction transaction, KRUser user, KRScoringParameters scoringParameters);

 private:
  static std::stop_source fetchScoringSettings(KRUser user, Callback<Json> finish);
};

}  // namespace krsdk
