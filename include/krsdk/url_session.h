#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <stop_token>

#include <krsdk/bytes.h>

namespace krsdk {

/// Header fields in the order in which they were set. Names compare without case.
class KRSDK_API HTTPHeaders {
 public:
  using Field = std::pair<std::string, std::string>;

  /// Adds the field, or replaces its value.
  void set(std::string name, std::string value);
  std::optional<std::string> find(std::string_view name) const;
  const std::vector<Field>& fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

struct URLRequest {
  /// A piece of the body: bytes, or the content of a file, which is streamed.
  struct BodyPart {
    Bytes bytes;
    std::filesystem::path file;  ///< If not empty, takes the place of `bytes`.
  };

  std::string url;
  std::string method = "GET";
  HTTPHeaders headers;
  std::vector<BodyPart> body;
  /// A request that sends and receives less than 1 KiB in any span of this many seconds, from its start on, fails with
  /// `timedOut`: one that trickles as well as one that stalls.
  double timeoutInterval = 60;
  /// Whether a redirect may lead only to the scheme, host and port that the request was sent to: one that leads
  /// elsewhere fails with `redirectToAnotherOrigin`, and nothing goes there. A redirect repeats the request's headers,
  /// and its body unless it turns the request into a GET, so a request whose headers or body are for its server alone
  /// keeps to it.
  bool keepsToItsOrigin = false;
};

struct HTTPURLResponse {
  std::string url;  ///< After any redirects.
  int statusCode = 0;
  HTTPHeaders headers;
};

/// A request got no complete answer.
class KRSDK_API URLError : public std::runtime_error {
 public:
  enum class Code {
    unknown,
    badURL,
    unsupportedURL,
    badRequest,
    timedOut,
    cannotFindHost,
    cannotConnectToHost,
    networkConnectionLost,
    tooManyRedirects,
    badServerResponse,
    secureConnectionFailed,
    serverCertificateUntrusted,
    dataLengthExceedsMaximum,
    redirectToAnotherOrigin,
  };

  URLError(Code code, const std::string& description) : std::runtime_error{description}, code_{code} {}
  Code code() const { return code_; }

 private:
  Code code_;
};

/// Carries every request of the SDK. Replace it through `KRSDK::setURLSession`.
class KRSDK_API URLSession {
 public:
  /// Takes the next piece of an answer's body. What it throws ends the request and passes to the caller.
  using BodySink = std::function<void(ByteView)>;

  virtual ~URLSession() = default;

  /// Sends `request` and blocks until the whole answer, of whatever status, has gone into `sink`. Follows redirects as
  /// `request` allows; a redirect's own body is no part of the answer.
  ///
  /// Called from many threads at once. Throws `URLError`, or `CancellationError` as soon as `cancellation` fires.
  virtual HTTPURLResponse perform(const URLRequest& request, const BodySink& sink, std::stop_token cancellation) = 0;
};

struct URLSessionConfiguration {
  /// A PEM file with the only authorities to trust. Empty means those of the system.
  std::filesystem::path trustedCertificates;
};

/// The built-in session: HTTP and HTTPS only, certificates and host names verified, connections reused, nothing cached.
KRSDK_API std::shared_ptr<URLSession> makeURLSession(URLSessionConfiguration configuration = {});

}  // namespace krsdk
