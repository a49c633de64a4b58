#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "tests/support/server/http_listener.h"
#include "tests/support/server/records.h"
#include "tests/support/server/refusal.h"

namespace krsdk::test::server {

/// A Korvane server of any API version, inside this process. It recomputes every MAC, code and signature from the bytes
/// that it receives, and refuses what does not verify.
class StandInServer {
 public:
  static constexpr int kLatestVersion = 7;

  explicit StandInServer(int version = kLatestVersion, std::string systemID = "s1");

  int version() const { return version_; }
  /// The interaction URL of its users.
  std::string url() const { return listener_.url(); }
  /// The requests that have arrived, and the faults to meet the next ones with.
  HttpListener& http() { return listener_; }

  /// Turns the next `times` requests that match `pattern` down, without acting on them.
  void refuse(std::string pattern, ErrorCode code = ErrorCode::RequestError, int times = 1);

  /// Runs `access(records)` between two requests and returns its result.
  template <typename Access>
  auto withRecords(Access access) {
    const std::scoped_lock lock{mutex_};
    return access(records_);
  }

  std::string systemID();
  /// Replaces a user of the same ID.
  void addUser(const UserRecord& user);
  /// A copy of the record as it is now.
  UserRecord user(const std::string& userID);

  void addTransaction(const TransactionRecord& transaction);
  /// A transaction stays pending until an answer to it has verified.
  Verdict verdict(const std::string& transactionID);
  /// Runs `observer(records, exchange)` after each request, once it is in the journal, before the next one.
  void observe(std::function<void(Records&, const Exchange&)> observer);

  /// The "loqUrl" of its login codes.
  std::string loginURL() const { return url() + "/jsonrequest_v3/login"; }

 private:
  HttpReply serve(const HttpRequest& request);

  const int version_;
  std::mutex mutex_;
  Records records_;
  std::function<void(Records&, const Exchange&)> observer_;
  HttpListener listener_;  // Last, so that it stops before the records go.
};

}  // namespace krsdk::test::server
