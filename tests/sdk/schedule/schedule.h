#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/server/crypto.h"

// A seeded schedule of public calls, as an app and its extension make them at once on the files that they share.

namespace krsdk::test::schedule {

/// What happens to the processes besides their calls.
enum class Variant {
  /// Nothing: both processes make their calls to the end. In some of these runs a thread of each deletes the user who
  /// may be deleted at one moment with the other, as an app and its extension both would on one event.
  Calls,
  /// One process is killed at a moment drawn from the seed, the other goes on. The kill may leave the killed calls'
  /// answers untold though the server took them, a deletion unreported, and a renewal unfinished until the SDK settles
  /// it at the next use of either entry; nothing else.
  Kill,
  /// A thread forks while the other thread of its process is in a call. The children list, confirm and the last deletes
  /// the user who may be deleted, as an extension started from the app would.
  Fork,
};

/// Where a kill strikes: at the `count`-th request of the victim whose URL holds `route`, counted from 0, as it leaves
/// or once its answer has come; or at the `count`-th change that the victim makes to the SDK's files.
struct Kill {
  enum class At { Request, Answer, FileChange };
  int victim = 0;
  At at = At::Request;
  std::string_view route;
  std::size_t count = 0;

  /// Like "the answer of the 2nd key/renew/register".
  std::string describe() const;
};

/// Both users sign with one family. One of them, the second, may be deleted; the other has the other kind of
/// credentials, so that each run has one user of each kind.
struct Run {
  server::Family family = server::Family::Ecdsa;
  /// Whether the user who may be deleted has online credentials.
  bool deletableOnline = false;
  /// Fixes the calls that each thread makes, and so the whole run in the serial control. It does not fix how the
  /// threads and processes interleave, so a run that fails may pass when it is repeated, and the other way round.
  std::uint64_t seed = 0;

  /// The seed's remainder by three: calls, kill, fork.
  Variant variant() const { return static_cast<Variant>(seed % 3); }
  /// Drawn from the seed, whatever the variant.
  Kill kill() const;
  /// Whether both processes delete the user who may be deleted at once, and at no other moment: every other run of
  /// calls, by the seed's quotient by three.
  bool deletesAtOnce() const { return variant() == Variant::Calls && seed / 3 % 2 == 1; }

  /// Like "gost-online-17", and back.
  std::string name() const;
  static Run parse(std::string_view name);
};

inline constexpr std::string_view kKeptUser = "u1";
inline constexpr std::string_view kDeletableUser = "u2";
inline constexpr std::string_view kPasswords[] = {"correct horse 1", "battery staple 2"};

/// The content of a transaction's document, so that a process can tell a wrong one.
inline std::string documentOf(std::string_view transactionID) { return "Document of " + std::string{transactionID}; }

/// What the processes of a run write to their reports, a line each, for the judgement afterwards.
namespace report {
// Entries are named by `KRUser::uniqueID`, times are of the steady clock, which all processes share.
inline constexpr std::string_view kAnswered = "answered";  ///< A transaction ID and "confirm", "decline" or "autosign".
/// A call as the calling thread saw it, for what may explain an error that another call met: the process that made it,
/// the thread, the call, the user, the entry, when it began and ended, whether it submitted the password itself ("1" or
/// "0"), and "ok" or the error that it ended with.
inline constexpr std::string_view kCall = "call";
/// A call as it begins: the process, the thread, the call, the user, the entry, and when. A call that a kill cut short
/// has no other line.
inline constexpr std::string_view kBegun = "begun";
/// An error that a call met, whether it ended the call or not: the process, the thread, the call, the user, the entry,
/// when the call began, when it met the error, the transaction it was about or "-", and the error: its type, its code
/// or "-", and its text.
inline constexpr std::string_view kError = "error";
/// A line that the SDK logged as an error: the process, when, its category and its text on one line.
inline constexpr std::string_view kLogged = "logged";
/// The entry, when its deletion began and when it returned, and the thread ("process.thread").
inline constexpr std::string_view kDeleted = "deleted";
/// The entry, the one that replaced it, when the renewal returned, and the thread. Only a renewal that succeeded.
inline constexpr std::string_view kRenewed = "renewed";
/// The user, an entry of it, and when the last listing that held the entry began.
inline constexpr std::string_view kListed = "listed";
/// A request for the user who may be deleted, sent by the process after its deletion of the user returned.
inline constexpr std::string_view kSentAfterDeletion = "sent";
inline constexpr std::string_view kForeign = "foreign";         ///< A call threw what is not one of the SDK's errors.
inline constexpr std::string_view kWrongDocument = "document";  ///< A fetched document holds other bytes.
inline constexpr std::string_view kHung = "hung";               ///< The calls under way when the time was up.
/// The process, and when the SDK's start-up was done, which clears the caches folder that the processes share.
inline constexpr std::string_view kStarted = "started";
/// The victim of a kill is about to die: where it was struck, and the calls under way.
inline constexpr std::string_view kKilled = "killed";
/// A forked child is gone: its name ("process.thread.fork") and its exit code.
inline constexpr std::string_view kForked = "forked";
// What the process that runs the checks afterwards finds, once it has used each entry of the user.
inline constexpr std::string_view kEntry = "entry";  ///< A user ID, the entry, its public key and its key index or "-".
inline constexpr std::string_view kOpens =
    "opens";  ///< A user ID and the index of a password that opens its one entry.
/// A user ID, a transaction that was waiting, and "confirmed" or what the confirmation threw.
inline constexpr std::string_view kConfirmed = "confirmed";
}  // namespace report

/// The file of the process that runs the checks.
inline constexpr int kCheckingProcess = 2;
/// In the sandbox.
std::filesystem::path reportOf(int process);

/// Runs the calls of `process` (0 or 1) on two threads, or of the processes from `process` on one after the other on
/// one thread if `serial`, and writes the report.
void runProcess(const Run& run, int process, bool serial);

/// Uses each entry of each user, as the app's next launch would, and writes what it then finds to the report of
/// `kCheckingProcess`. Where a process was `killed` and two entries of the user who may be deleted are left, it deletes
/// one of them first in some runs.
void runChecks(const Run& run, bool killed);

}  // namespace krsdk::test::schedule
