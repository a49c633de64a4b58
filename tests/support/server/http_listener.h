#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The stand-in servers keep all bytes, text or not, in `std::string`.

namespace krsdk::test::server {

/// A request as it arrived.
struct HttpRequest {
  std::string method;
  std::string target;                               ///< Path and query, still percent-encoded.
  std::multimap<std::string, std::string> headers;  ///< By lower-case name.
  std::string body;

  /// The first header of that name, in any case.
  std::optional<std::string> header(std::string_view name) const;
  /// The decoded segments of the path.
  std::vector<std::string> segments() const;
  /// The member of a JSON body at a pointer like "/event/session_id": a text as it is, anything else as compact JSON.
  std::optional<std::string> member(const std::string& pointer) const;
};

struct HttpReply {
  int status = 200;
  std::string body;
  /// The body is sent this many times over, so that a huge answer costs the server no memory.
  std::size_t repetitions = 1;
  /// The connection is closed after this many bytes of the announced body.
  std::optional<std::size_t> breakOffAfter;
  /// Where a redirect leads.
  std::optional<std::string> location;
};

/// An HTTP server on a free loopback port that records what it receives and misbehaves on demand.
///
/// A `pattern` picks the requests whose target contains it, or whose legacy "request_type" it is. The empty pattern
/// picks all.
class HttpListener {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;
  static constexpr int kAlways = std::numeric_limits<int>::max();

  /// `handler` runs on many threads at once.
  explicit HttpListener(Handler handler);
  ~HttpListener();

  /// "http://127.0.0.1:" and the port.
  std::string url() const;

  /// In the order of arrival, whatever became of them.
  std::vector<HttpRequest> requests(const std::string& pattern = {}) const;
  /// Waits until at least `count` have arrived; throws if they never do.
  std::vector<HttpRequest> awaitRequests(const std::string& pattern, std::size_t count = 1) const;
  void forgetRequests();

  /// The next `times` requests get `reply` and do not reach the handler.
  void answer(std::string pattern, HttpReply reply, int times = 1);
  /// The next `times` requests do not reach the handler, and lose their connection.
  void drop(std::string pattern, int times = 1);

  /// Requests are recorded, then stall until `release`.
  void hold(std::string pattern);
  void release();

 private:
  struct Implementation;
  std::unique_ptr<Implementation> self_;
};

}  // namespace krsdk::test::server
