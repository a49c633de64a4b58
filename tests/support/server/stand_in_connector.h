#pragma once

#include <map>
#include <mutex>
#include <set>

#include "tests/support/server/http_listener.h"

namespace krsdk::test::server {

/// A KYC connector inside this process. It verifies every signature itself, and yields a user only to a session that
/// has uploaded its media, started a validation and approved the OCR results.
class StandInConnector {
 public:
  /// Every challenge is valid until this many seconds after 1970, times the number of the session's challenges so far.
  static constexpr double kValidityStep = 2'000'000'000;

  /// `keyDocument` is the JSON that "get_krkey" answers with.
  explicit StandInConnector(std::string keyDocument = "{}");

  std::string url() const { return listener_.url(); }
  HttpListener& http() { return listener_; }

 private:
  struct Session {
    std::string publicKey;
    std::set<std::string> missingSources;
    std::vector<std::string> challenges;
    std::vector<int> history;
  };

  HttpReply serve(const HttpRequest& request);
  HttpReply createSession(const HttpRequest& request);
  HttpReply serveSigned(Session& session, const std::string& action) const;
  static HttpReply receiveUpload(Session& session, const HttpRequest& request);

  const std::string keyDocument_;
  std::mutex mutex_;
  std::map<std::string, Session> sessions_;
  HttpListener listener_;  // Last, so that it stops before the sessions go.
};

}  // namespace krsdk::test::server
