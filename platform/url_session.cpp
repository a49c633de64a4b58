#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>

#include <curl/curl.h>

#include <krsdk/task.h>
#include <krsdk/url_session.h>

#include "platform/base/atomic.h"
#include "platform/base/fork_safe_mutex.h"
#include "platform/base/ownership.h"
#include "platform/text.h"
#include "platform/url.h"

namespace krsdk {
namespace {

using Code = URLError::Code;
using SteadyClock = std::chrono::steady_clock;
/// A multi handle carries one transfer at a time here; it is what keeps connections open between them.
using Connections = Owned<CURLM, curl_multi_cleanup>;

constexpr const char* kProtocols = "http,https";
constexpr long kMaxRedirects = 16;
constexpr int kPollMilliseconds = 50;
/// A transfer that moves fewer bytes than this over a whole time-out ends as one that moves none: counting only silence
/// would let a server that sends a byte now and then hold a call for ever.
constexpr curl_off_t kLeastBytesPerTimeout = 1024;
/// How finely the last time-out is remembered: a transfer that stalls ends up to one such part of a time-out late.
constexpr int kSamplesPerTimeout = 32;

constexpr std::pair<CURLcode, Code> kErrorCodes[] = {
    {CURLE_URL_MALFORMAT, Code::badURL},
    {CURLE_UNSUPPORTED_PROTOCOL, Code::unsupportedURL},
    {CURLE_OPERATION_TIMEDOUT, Code::timedOut},
    {CURLE_COULDNT_RESOLVE_HOST, Code::cannotFindHost},
    {CURLE_COULDNT_RESOLVE_PROXY, Code::cannotFindHost},
    {CURLE_COULDNT_CONNECT, Code::cannotConnectToHost},
    {CURLE_GOT_NOTHING, Code::networkConnectionLost},
    {CURLE_PARTIAL_FILE, Code::networkConnectionLost},
    {CURLE_RECV_ERROR, Code::networkConnectionLost},
    {CURLE_SEND_ERROR, Code::networkConnectionLost},
    {CURLE_WEIRD_SERVER_REPLY, Code::badServerResponse},
    {CURLE_BAD_CONTENT_ENCODING, Code::badServerResponse},
    {CURLE_SSL_CONNECT_ERROR, Code::secureConnectionFailed},
    {CURLE_PEER_FAILED_VERIFICATION, Code::serverCertificateUntrusted},
};

void check(CURLcode result) {
  if (result != CURLE_OK) {
    const auto* row =
        std::find_if(std::begin(kErrorCodes), std::end(kErrorCodes), [&](const auto& r) { return r.first == result; });
    throw URLError{row == std::end(kErrorCodes) ? Code::unknown : row->second, curl_easy_strerror(result)};
  }
}

void check(CURLMcode result) {
  if (result != CURLM_OK) {
    throw URLError{Code::unknown, curl_multi_strerror(result)};
  }
}

/// One request of a chain of redirects: where it goes, and what of the first it repeats.
struct Hop {
  std::string url;
  std::string method;
  /// The schemes that `url` may have.
  const char* protocols = kProtocols;
  /// Whether the `Authorization` and `Cookie` headers go along, as they do only to the first request's origin.
  bool withCredentials = true;
};

/// A redirect repeats the request's headers and body, so one from TLS must stay under it.
const char* redirectProtocols(std::string_view url) {
  const auto components = parseURL(url);
  return components && components->scheme == "http" ? kProtocols : "https";
}

/// The request that a redirect of `status` from `from` to `target` makes, judged before anything goes there. 301 and
/// 302 turn a POST into a GET, and 303 any request, which then goes without its body; other redirects repeat it.
Hop redirected(const URLRequest& request, const Hop& from, int status, std::string target) {
  if (request.keepsToItsOrigin && !isSameOrigin(target, request.url)) {
    throw URLError{Code::redirectToAnotherOrigin, "A redirect leads to another origin"};
  }
  const bool becomesGET = status == 303 || ((status == 301 || status == 302) && from.method == "POST");
  const bool withCredentials = isSameOrigin(target, request.url);
  return {std::move(target), becomesGET ? "GET" : from.method, redirectProtocols(from.url), withCredentials};
}

// Started at load, before any thread can fork: a child forked while another thread started it in a static's first use
// would wait for that thread for ever at its own first request.
const CURLcode curlStarted = curl_global_init(CURL_GLOBAL_DEFAULT);

/// Reads the parts of a request body as one stream.
class BodyReader {
 public:
  explicit BodyReader(const std::vector<URLRequest::BodyPart>& parts) : parts_{parts} {
    for (const URLRequest::BodyPart& part : parts) {
      sizes_.push_back(part.file.empty() ? part.bytes.size() : std::filesystem::file_size(part.file));
      size_ += sizes_.back();
    }
  }

  std::size_t size() const { return size_; }

  void rewind() { index_ = offset_ = 0; }

  std::size_t read(char* buffer, std::size_t capacity) {
    for (; index_ < parts_.size() && offset_ == sizes_[index_]; ++index_) {
      offset_ = 0;
    }
    if (index_ == parts_.size()) {
      return 0;
    }
    const URLRequest::BodyPart& part = parts_[index_];
    const std::size_t count = std::min(capacity, sizes_[index_] - offset_);
    if (part.file.empty()) {
      std::copy_n(&part.bytes[offset_], count, buffer);
    } else {
      if (offset_ == 0) {
        file_ = std::ifstream{part.file, std::ios::binary};
      }
      if (!file_.read(buffer, static_cast<std::streamsize>(count))) {
        throw std::filesystem::filesystem_error{"cannot read", part.file, std::make_error_code(std::errc::io_error)};
      }
    }
    offset_ += count;
    return count;
  }

 private:
  const std::vector<URLRequest::BodyPart>& parts_;
  std::vector<std::size_t> sizes_;
  std::size_t size_ = 0;
  std::size_t index_ = 0;
  std::size_t offset_ = 0;
  std::ifstream file_;
};

/// Tells whether a transfer keeps moving. libcurl's low-speed limit would not do: it counts whole seconds and body
/// bytes alone, averaged over five seconds of its own, so that a few hundred bytes every few seconds pass it, and it
/// leaves a handshake that stalls to a connect time-out of minutes.
class Pace {
 public:
  explicit Pace(std::chrono::duration<double> timeout) : timeout_{timeout}, samples_{{SteadyClock::now(), 0}} {}

  /// Adds to the count of bytes moved, which goes on across the requests of a redirect.
  void count(curl_off_t moved) { moved_ += moved; }

  /// True once a whole time-out has brought too few.
  bool stalled() {
    const SteadyClock::time_point now = SteadyClock::now();
    if (now - samples_.back().time >= timeout_ / kSamplesPerTimeout) {
      samples_.push_back({now, moved_});
    }
    // The first sample left is the last one that is at least a time-out old, once there is one.
    while (samples_.size() > 1 && now - samples_[1].time >= timeout_) {
      samples_.pop_front();
    }
    return now - samples_.front().time >= timeout_ && moved_ - samples_.front().moved < kLeastBytesPerTimeout;
  }

 private:
  struct Sample {
    SteadyClock::time_point time;
    curl_off_t moved;
  };

  std::chrono::duration<double> timeout_;
  std::deque<Sample> samples_;
  curl_off_t moved_ = 0;
};

/// One request and its answer, without following a redirect.
class Transfer {
 public:
  Transfer(const URLRequest& request, const Hop& hop, const URLSession::BodySink& sink, Pace& pace,
           const URLSessionConfiguration& configuration)
      : sink_{sink}, body_{request.body}, pace_{pace} {
    set(CURLOPT_URL, hop.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, hop.protocols);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(CURLOPT_ACCEPT_ENCODING, "");
    set(CURLOPT_WRITEFUNCTION, &Transfer::onReceive);
    set(CURLOPT_WRITEDATA, this);
    if (!configuration.trustedCertificates.empty()) {
      set(CURLOPT_CAINFO, configuration.trustedCertificates.c_str());
      set(CURLOPT_CAPATH, nullptr);
    }
    setMethod(hop.method);
    setHeaders(request.headers, hop.withCredentials);
  }

  /// Where the answer redirects to, resolved as libcurl does; nothing unless it is a redirect.
  std::optional<std::string> redirect() const {
    const char* target = isRedirect() ? info<const char*>(CURLINFO_REDIRECT_URL) : nullptr;
    return target ? std::optional<std::string>{target} : std::nullopt;
  }

  HTTPURLResponse run(CURLM* connections, const std::stop_token& cancellation) {
    check(curl_multi_add_handle(connections, handle_.get()));
    const ScopeExit detach{[&] { curl_multi_remove_handle(connections, handle_.get()); }};
    const std::stop_callback wake{cancellation, [connections] { curl_multi_wakeup(connections); }};

    while (!cancellation.stop_requested()) {
      int count = 0;
      check(curl_multi_perform(connections, &count));
      if (failure_) {
        std::rethrow_exception(failure_);
      }
      if (const CURLMsg* done = curl_multi_info_read(connections, &count)) {
        check(done->data.result);
        countMoved();
        return response();
      }
      checkPace();
      check(curl_multi_poll(connections, nullptr, 0, kPollMilliseconds, nullptr));
    }
    throw CancellationError{};
  }

 private:
  template <typename Value>
  void set(CURLoption option, Value value) {
    check(curl_easy_setopt(handle_.get(), option, value));
  }

  template <typename Value>
  Value info(CURLINFO item) const {
    Value value{};
    check(curl_easy_getinfo(handle_.get(), item, &value));
    return value;
  }

  void setMethod(const std::string& method) {
    if (method != "GET" && method != "POST") {
      set(CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (method != "GET") {
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
      set(CURLOPT_READFUNCTION, &Transfer::onSend);
      set(CURLOPT_READDATA, this);
      set(CURLOPT_SEEKFUNCTION, &Transfer::onSeek);
      set(CURLOPT_SEEKDATA, this);
    }
  }

  void setHeaders(const HTTPHeaders& headers, bool withCredentials) {
    for (const auto& [name, value] : headers.fields()) {
      if (withCredentials || (!equalIgnoringCase(name, "Authorization") && !equalIgnoringCase(name, "Cookie"))) {
        addHeaderLine(value.empty() ? name + ";" : name + ": " + value);
      }
    }
    // A bare name turns off a header that libcurl would make up.
    addHeaderLine("Expect:");
    if (!headers.find("Content-Type")) {
      addHeaderLine("Content-Type:");
    }
    set(CURLOPT_HTTPHEADER, headerLines_.get());
  }

  void addHeaderLine(const std::string& line) {
    if (line.find_first_of(std::string_view{"\r\n\0", 3}) != std::string::npos) {
      throw URLError{Code::badRequest, "A header of the request holds a line break"};
    }
    curl_slist* head = curl_slist_append(headerLines_.get(), line.c_str());
    if (!head) {
      throw std::bad_alloc{};
    }
    if (!headerLines_) {
      headerLines_.reset(head);
    }
  }

  /// What is sent counts as what is received: an upload taken steadily brings no answer until its end, and one that the
  /// server stops taking holds the call as a silent answer does.
  void checkPace() {
    countMoved();
    if (pace_.stalled()) {
      throw URLError{Code::timedOut, "The request timed out"};
    }
  }

  void countMoved() {
    pace_.count(movedSince(sent_, info<curl_off_t>(CURLINFO_SIZE_UPLOAD_T)) +
                movedSince(headers_, info<long>(CURLINFO_HEADER_SIZE)) +
                movedSince(received_, info<curl_off_t>(CURLINFO_SIZE_DOWNLOAD_T)));
  }

  /// How much `size` grew since `last`, which it replaces. A size starts again when libcurl sends the request anew.
  static curl_off_t movedSince(curl_off_t& last, curl_off_t size) {
    const curl_off_t before = std::exchange(last, size);
    return size >= before ? size - before : size;
  }

  HTTPURLResponse response() const {
    HTTPURLResponse response{info<const char*>(CURLINFO_EFFECTIVE_URL),
                             static_cast<int>(info<long>(CURLINFO_RESPONSE_CODE))};
    constexpr int kLastRequest = -1;
    curl_header* header = nullptr;
    while ((header = curl_easy_nextheader(handle_.get(), CURLH_HEADER, kLastRequest, header))) {
      response.headers.set(header->name, header->value);
    }
    return response;
  }

  /// No exception may cross libcurl: it is kept, and `abort` makes libcurl give up.
  template <typename Step>
  std::size_t guarded(std::size_t abort, Step step) {
    const auto result = Result<std::size_t>::of(step);
    if (!result) {
      failure_ = result.error();
    }
    return result ? result.get() : abort;
  }

  static std::size_t onReceive(char* data, std::size_t, std::size_t size, void* context) {
    auto& self = *static_cast<Transfer*>(context);
    return self.guarded(0, [&] {
      if (!self.isRedirect()) {
        self.sink_(asBytes({data, size}));
      }
      return size;
    });
  }

  /// As libcurl tells one: a status of 3xx with a Location that is not empty.
  bool isRedirect() const {
    const long status = info<long>(CURLINFO_RESPONSE_CODE);
    constexpr int kLastRequest = -1;
    curl_header* location = nullptr;
    return status >= 300 && status < 400 &&
           curl_easy_header(handle_.get(), "Location", 0, CURLH_HEADER, kLastRequest, &location) == CURLHE_OK &&
           *location->value != '\0';
  }

  static std::size_t onSend(char* buffer, std::size_t, std::size_t capacity, void* context) {
    auto& self = *static_cast<Transfer*>(context);
    return self.guarded(CURL_READFUNC_ABORT, [&] { return self.body_.read(buffer, capacity); });
  }

  static int onSeek(void* context, curl_off_t offset, int origin) {
    if (offset != 0 || origin != SEEK_SET) {
      return CURL_SEEKFUNC_CANTSEEK;
    }
    static_cast<Transfer*>(context)->body_.rewind();
    return CURL_SEEKFUNC_OK;
  }

  const URLSession::BodySink& sink_;
  BodyReader body_;
  Pace& pace_;
  curl_off_t sent_ = 0;
  curl_off_t headers_ = 0;
  curl_off_t received_ = 0;
  std::exception_ptr failure_;
  Owned<curl_slist, curl_slist_free_all> headerLines_;
  Owned<CURL, curl_easy_cleanup> handle_{curl_easy_init()};
};

class CurlSession final : public URLSession {
 public:
  explicit CurlSession(URLSessionConfiguration configuration) : configuration_{std::move(configuration)} {}

  HTTPURLResponse perform(const URLRequest& request, const BodySink& sink, std::stop_token cancellation) override {
    check(curlStarted);
    if (!isHTTPURL(request.url)) {
      throw URLError{Code::unsupportedURL, "Only http and https URLs are supported"};
    }
    Connections connections = takeConnections();
    if (connections == nullptr) {
      connections.reset(curl_multi_init());
    }
    HTTPURLResponse response = follow(request, sink, connections.get(), cancellation);
    idle_.update([&](Pool& pool) {
      pool.leaveTheParents();
      if (pool.idle.size() < kMaxIdle) {
        pool.idle.push_back(std::move(connections));
      }
    });
    return response;
  }

 private:
  static constexpr std::size_t kMaxIdle = 16;

  /// Makes the request, and each that its redirects call for. libcurl is left to follow none: it would repeat our own
  /// credentials to any server, and judge no address by the request's rule before it goes there.
  HTTPURLResponse follow(const URLRequest& request, const BodySink& sink, CURLM* connections,
                         const std::stop_token& cancellation) const {
    Pace pace{std::chrono::duration<double>{request.timeoutInterval}};
    Hop hop{request.url, request.method};
    for (long redirects = 0;; ++redirects) {
      Transfer transfer{request, hop, sink, pace, configuration_};
      HTTPURLResponse response = transfer.run(connections, cancellation);
      std::optional<std::string> target = transfer.redirect();
      if (!target) {
        return response;
      }
      if (redirects == kMaxRedirects) {
        throw URLError{Code::tooManyRedirects, "Too many redirects"};
      }
      hop = redirected(request, hop, response.statusCode, std::move(*target));
    }
  }

  /// The idle connections of one process. A forked child shares their sockets, and their TLS state, with its parent,
  /// which may go on using them: it must neither send on them nor close them, which would end them for the parent too,
  /// so it lets them go unclosed and opens its own.
  struct Pool {
    void leaveTheParents() {
      if (owner != ::getpid()) {
        for (Connections& connections : idle) {
          static_cast<void>(connections.release());
        }
        idle.clear();
        owner = ::getpid();
      }
    }

    pid_t owner = ::getpid();
    std::vector<Connections> idle;
  };

  /// One that was idle, or none.
  Connections takeConnections() {
    return idle_.update([](Pool& pool) {
      pool.leaveTheParents();
      if (pool.idle.empty()) {
        return Connections{};
      }
      Connections connections = std::move(pool.idle.back());
      pool.idle.pop_back();
      return connections;
    });
  }

  const URLSessionConfiguration configuration_;
  Atomic<Pool, ForkSafeMutex> idle_;
};

}  // namespace

void HTTPHeaders::set(std::string name, std::string value) {
  for (Field& field : fields_) {
    if (equalIgnoringCase(field.first, name)) {
      field.second = std::move(value);
      return;
    }
  }
  fields_.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string> HTTPHeaders::find(std::string_view name) const {
  for (const Field& field : fields_) {
    if (equalIgnoringCase(field.first, name)) {
      return field.second;
    }
  }
  return std::nullopt;
}

std::shared_ptr<URLSession> makeURLSession(URLSessionConfiguration configuration) {
  return std::make_shared<CurlSession>(std::move(configuration));
}

}  // namespace krsdk
