#include <arpa/inet.h>
#include <sys/socket.h>

#include <condition_variable>
#include <future>
#include <set>
#include <thread>

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "platform/base/atomic.h"
#include "platform/base/background.h"
#include "platform/base/files.h"
#include "platform/base/ownership.h"
#include "platform/url.h"
#include "platform/url_tasks.h"
#include "tests/support/child_process.h"
#include "tests/support/expect_error.h"
#include "tests/support/sandbox.h"

namespace krsdk::test {
namespace {

using Code = URLError::Code;

/// Runs a server on a free loopback port while it lives.
class Listening {
 public:
  explicit Listening(httplib::Server& server)
      : server_{server}, port_{server.bind_to_any_port("127.0.0.1")}, thread_{[&server] {
          server.listen_after_bind();
        }} {
    while (!server.is_running()) {
      std::this_thread::yield();
    }
  }
  ~Listening() { server_.stop(); }

  std::string url(const std::string& path, const std::string& origin = "http://127.0.0.1") const {
    return origin + ":" + std::to_string(port_) + path;
  }

 private:
  httplib::Server& server_;
  int port_;
  std::jthread thread_;
};

std::optional<Code> failureOf(const URLRequest& request, URLSessionConfiguration configuration = {}) {
  return codeThrownBy<URLError>([&] { runDataTask(*makeURLSession(configuration), request); });
}

TEST(URLSession, StreamsABodyOfPartsAcrossARedirectAndReusesItsConnection) {
  httplib::Server server;
  Atomic<std::set<int>> clientPorts;
  server.Post("/old", [](const auto&, httplib::Response& response) { response.set_redirect("/echo", 307); });
  server.Post("/echo", [&](const httplib::Request& request, httplib::Response& response) {
    clientPorts.update([&](auto& ports) { ports.insert(request.remote_port); });
    response.status = 418;
    response.set_content(request.body, request.get_header_value("X-Type"));
  });
  const Listening listening{server};

  const std::string content(300'000, 'f');
  replaceFile(sandboxDirectory() / "file", asBytes(content));
  URLRequest request{
      listening.url("/old"), "POST", {}, {{toBytes("<")}, {{}, sandboxDirectory() / "file"}, {}, {toBytes(">")}}};
  request.headers.set("X-Type", "image/png");

  const auto session = makeURLSession();
  for (int i = 0; i < 2; ++i) {
    const auto [body, response] = runDataTask(*session, request);
    EXPECT_TRUE(asText(body) == "<" + content + ">");
    EXPECT_EQ(response.statusCode, 418);
    EXPECT_EQ(response.headers.find("content-type"), "image/png");
    EXPECT_EQ(response.headers.find("Location"), std::nullopt);
  }
  EXPECT_EQ(clientPorts.load().size(), 1);

  request.headers.set("X-Type", "a\r\nInjected: b");
  EXPECT_EQ(failureOf(request), Code::badRequest);
}

// Each hop of a redirect goes as its status says, with the credentials that only the first origin gets, and nowhere
// else for a request that keeps to its origin. A redirect's own body is no part of the answer.
TEST(URLSession, FollowsEachRedirectAsItsStatusAndTheRequestSay) {
  httplib::Server server;
  httplib::Server otherServer;
  server.set_tcp_nodelay(true);  // Else each of the many hops waits for a delayed acknowledgement.
  Atomic<std::string> arrived;
  const auto arrive = [&](const char* where) {
    return [&arrived, where](const httplib::Request& request, httplib::Response& response) {
      std::string seen = std::string{where} + " " + request.method + " " + request.body;
      for (const char* name : {"Authorization", "Cookie", "KR-Authorization"}) {
        seen += request.has_header(name) ? std::string{" "} + name : "";
      }
      arrived.store(seen);
      response.set_content("arrived", "text/plain");
    };
  };
  const Listening other{otherServer};
  // "/<status>/here" and "/<status>/there" redirect to "/end" on this server or the other, "/hop/there" to the first
  // of those, "/loop/<n>" n times over.
  const auto redirect = [&](const httplib::Request& request, httplib::Response& response) {
    const std::string kind = request.matches[1];
    const std::string target = request.matches[2];
    const std::string end = target == "here" ? "/end" : other.url("/end");
    const std::string location = kind == "hop" ? "/307/there"
                                 : kind == "loop"
                                     ? (target == "1" ? "/end" : "/loop/" + std::to_string(std::stoi(target) - 1))
                                     : end;
    response.status = kind == "hop" || kind == "loop" ? 302 : std::stoi(kind);
    response.set_header("Location", location);
    response.set_content("moved", "text/plain");
  };
  const std::string redirecting = R"(/(\d+|hop|loop)/(\w+))";
  server.Get(redirecting, redirect).Post(redirecting, redirect).Patch(redirecting, redirect);
  server.Get("/end", arrive("here")).Post("/end", arrive("here")).Patch("/end", arrive("here"));
  otherServer.Get("/end", arrive("there")).Post("/end", arrive("there"));
  const Listening listening{server};

  const struct {
    const char* path;
    const char* method;
    bool keepsToItsOrigin;
    std::optional<Code> failure;
    const char* arrival;
  } hops[] = {
      {"/307/here", "POST", true, std::nullopt, "here POST <b> Authorization Cookie KR-Authorization"},
      {"/308/here", "PATCH", true, std::nullopt, "here PATCH <b> Authorization Cookie KR-Authorization"},
      {"/302/here", "POST", true, std::nullopt, "here GET  Authorization Cookie KR-Authorization"},
      {"/301/here", "POST", false, std::nullopt, "here GET  Authorization Cookie KR-Authorization"},
      {"/303/here", "PATCH", false, std::nullopt, "here GET  Authorization Cookie KR-Authorization"},
      {"/307/there", "POST", false, std::nullopt, "there POST <b> KR-Authorization"},
      {"/307/there", "POST", true, Code::redirectToAnotherOrigin, ""},
      {"/302/there", "POST", true, Code::redirectToAnotherOrigin, ""},
      {"/hop/there", "POST", true, Code::redirectToAnotherOrigin, ""},
      {"/loop/16", "GET", true, std::nullopt, "here GET  Authorization Cookie KR-Authorization"},
      {"/loop/17", "GET", true, Code::tooManyRedirects, ""},
  };
  const auto session = makeURLSession();
  for (const auto& hop : hops) {
    arrived.store("");
    URLRequest request{.url = listening.url(hop.path), .method = hop.method, .keepsToItsOrigin = hop.keepsToItsOrigin};
    if (request.method != "GET") {
      request.body = {{toBytes("<b>")}};
    }
    for (const char* name : {"Authorization", "Cookie", "KR-Authorization"}) {
      request.headers.set(name, "secret");
    }
    DataResponse answer;
    EXPECT_EQ(codeThrownBy<URLError>([&] { answer = runDataTask(*session, request); }), hop.failure) << hop.path;
    EXPECT_EQ(arrived.load(), hop.arrival) << hop.path;
    if (!hop.failure) {
      EXPECT_EQ(asText(answer.body), "arrived") << hop.path;
      EXPECT_TRUE(answer.response.url.ends_with("/end")) << hop.path;
    }
  }
}

TEST(URLSession, OpensNothingButHTTP) {
  httplib::Server server;
  server.Get("/", [](const auto&, httplib::Response& response) { response.set_redirect("file:///etc/passwd"); });
  const Listening listening{server};
  EXPECT_EQ(failureOf({listening.url("/")}), Code::unsupportedURL);
  EXPECT_EQ(failureOf({"file:///etc/passwd"}), Code::unsupportedURL);

  for (const char* url : {"", "example.org/a", "http:/example.org", "http:///a", "http://a b", "ftp://example.org"}) {
    EXPECT_FALSE(isHTTPURL(url)) << url;
  }
}

TEST(URLSession, AStalledAnswerTimesOutOrIsCancelled) {
  std::promise<void> arrived;
  std::promise<void> release;
  const auto released = release.get_future().share();
  httplib::Server server;
  server.Get("/(.*)", [&](const httplib::Request& request, httplib::Response&) {
    if (request.path == "/cancelled") {
      arrived.set_value();
    }
    released.wait();
  });
  const Listening listening{server};

  EXPECT_EQ(failureOf({.url = listening.url("/"), .timeoutInterval = 0.1}), Code::timedOut);

  const auto task =
      startTask([&] { runDataTask(*makeURLSession(), {.url = listening.url("/cancelled"), .timeoutInterval = 1e6}); });
  arrived.get_future().wait();
  task.cancel();
  EXPECT_THROW(task.get(), CancellationError);
  release.set_value();
}

/// One exchange that a loopback server plays at a pace of its own, as no HTTP server lets a test: an answer a header
/// line or a byte at a time, a request's body taken slowly or not at all.
class PacedServer {
 public:
  struct Step {
    bool nextRequest = false;  ///< Whether to read the head of the next request on the connection first.
    std::size_t take = 0;      ///< How many more bytes of the request's body to read first.
    std::string send;
    std::chrono::milliseconds pause{};
    int times = 1;
  };

  explicit PacedServer(std::vector<Step> script) {
    // A small window, so that what the server has not read stays with the client.
    constexpr int kWindow = 16 << 10;
    setsockopt(listener_.get(), SOL_SOCKET, SO_RCVBUF, &kWindow, sizeof kWindow);
    sockaddr_in address{.sin_family = AF_INET, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(listen(listener_.get(), 1), 0);
    getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::jthread{[this, script = std::move(script)](const std::stop_token& stop) { play(script, stop); }};
  }

  ~PacedServer() {
    thread_.request_stop();
    shutdown(listener_.get(), SHUT_RDWR);
  }

  std::string url(const std::string& scheme) const { return scheme + "://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  void play(const std::vector<Step>& script, const std::stop_token& stop) const {
    const FileDescriptor client{accept(listener_.get(), nullptr, nullptr)};
    // Gives up on a client that sends nothing, as after a handshake that the server never answers.
    const timeval patience{.tv_sec = 4};
    setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    if (!readHead(client)) {
      return;
    }
    std::vector<char> buffer(64 << 10);
    std::mutex mutex;
    std::condition_variable_any wake;
    for (const Step& step : script) {
      for (int i = 0; i < step.times; ++i) {
        if (step.nextRequest && !readHead(client)) {
          return;
        }
        for (std::size_t left = step.take; left > 0;) {
          const ssize_t count = recv(client.get(), buffer.data(), std::min(left, buffer.size()), 0);
          if (count <= 0) {
            return;
          }
          left -= static_cast<std::size_t>(count);
        }
        if (send(client.get(), step.send.data(), step.send.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(step.send.size())) {
          return;
        }
        // The pause is waited out, unless the test is over.
        std::unique_lock lock{mutex};
        if (wake.wait_for(lock, stop, step.pause, [] { return false; }); stop.stop_requested()) {
          return;
        }
      }
    }
  }

  static bool readHead(const FileDescriptor& client) {
    std::string head;
    for (char c = 0; !head.ends_with("\r\n\r\n"); head += c) {
      if (recv(client.get(), &c, 1, 0) != 1) {
        return false;
      }
    }
    return true;
  }

  FileDescriptor listener_{socket(AF_INET, SOCK_STREAM, 0)};
  int port_ = 0;
  std::jthread thread_;
};

std::string answerHead(std::size_t contentLength) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(contentLength) + "\r\n\r\n";
}

// Whatever brings less than 1 KiB over a whole time-out ends as a silence does; whatever brings more goes on. Each
// server ends its answer after some four time-outs, whole or cut off, so `timedOut` means the client gave up first.
TEST(URLSession, AnAnswerThatTricklesTimesOutAndOneThatKeepsComingArrivesWhole) {
  using namespace std::chrono_literals;
  constexpr double kTimeout = 1;
  constexpr std::size_t kKiB = 1024;
  constexpr std::size_t kUpload = 12 << 20;  // More than the sockets' buffers hold.
  const std::string ok = answerHead(2) + "ok";
  const std::string moved = "HTTP/1.1 307 Temporary Redirect\r\nLocation: /\r\nContent-Length: 0\r\n\r\n";
  const struct {
    const char* name;
    std::string scheme;
    std::size_t upload;
    std::vector<PacedServer::Step> script;
    std::optional<Code> failure;
    std::string body;
  } exchanges[] = {
      {"a handshake that stalls", "https", 0, {}, Code::timedOut, ""},
      {"a body that stalls after the headers",
       "http",
       0,
       {{.send = answerHead(100'000), .pause = 4s}},
       Code::timedOut,
       ""},
      {"a body that trickles",
       "http",
       0,
       {{.send = answerHead(100'000)}, {.send = "x", .pause = 250ms, .times = 16}},
       Code::timedOut,
       ""},
      {"headers that trickle",
       "http",
       0,
       {{.send = "HTTP/1.1 200 OK\r\n"},
        {.send = "A: 1\r\n", .pause = 250ms, .times = 16},
        {.send = "Content-Length: 2\r\n\r\nok"}},
       Code::timedOut,
       ""},
      {"headers that keep coming slowly",
       "http",
       0,
       {{.send = "HTTP/1.1 200 OK\r\n"},
        {.send = "A: " + std::string(187, 'x') + "\r\n", .pause = 125ms, .times = 24},
        {.send = "Content-Length: 2\r\n\r\nok"}},
       std::nullopt,
       "ok"},
      {"a body that keeps coming slowly",
       "http",
       0,
       {{.send = answerHead(24 * kKiB)}, {.send = std::string(kKiB, 'x'), .pause = 125ms, .times = 24}},
       std::nullopt,
       std::string(24 * kKiB, 'x')},
      {"redirects that trickle",
       "http",
       0,
       {{.send = moved, .pause = 250ms},
        {.nextRequest = true, .send = moved, .pause = 250ms, .times = 15},
        {.nextRequest = true, .send = ok}},
       Code::timedOut,
       ""},
      {"an upload that the server stops taking",
       "http",
       kUpload,
       {{.pause = 4s}, {.take = kUpload, .send = ok}},
       Code::timedOut,
       ""},
      {"an upload taken steadily",
       "http",
       kUpload,
       {{.take = kUpload / 192, .pause = 10ms, .times = 192}, {.send = ok}},
       std::nullopt,
       "ok"},
  };

  std::vector<std::future<std::pair<std::optional<Code>, std::string>>> outcomes;
  for (const auto& exchange : exchanges) {
    outcomes.push_back(std::async(std::launch::async, [&] {
      const PacedServer server{exchange.script};
      URLRequest request{.url = server.url(exchange.scheme), .timeoutInterval = kTimeout};
      if (exchange.upload > 0) {
        request.method = "POST";
        request.body = {{.bytes = Bytes(exchange.upload)}};
      }
      std::string body;
      const auto failure =
          codeThrownBy<URLError>([&] { body = std::string{asText(runDataTask(*makeURLSession(), request).body)}; });
      return std::pair{failure, body};
    }));
  }
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const auto [failure, body] = outcomes[i].get();
    EXPECT_EQ(failure, exchanges[i].failure) << exchanges[i].name;
    EXPECT_TRUE(body == exchanges[i].body) << exchanges[i].name << ": " << body.size() << " bytes";
  }
}

/// A self-signed certificate for "localhost", and a configuration that trusts it alone.
struct LocalhostIdentity {
  LocalhostIdentity() {
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, asBytes("localhost").data(), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_set_pubkey(certificate.get(), key.get());
    X509_sign(certificate.get(), key.get(), EVP_sha256());
    PEM_write_bio_X509(Owned<BIO, BIO_free>{BIO_new_file(trusting.trustedCertificates.c_str(), "w")}.get(),
                       certificate.get());
  }

  const Owned<EVP_PKEY, EVP_PKEY_free> key{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")};
  const Owned<X509, X509_free> certificate{X509_new()};
  const URLSessionConfiguration trusting{sandboxDirectory() / "trusted.pem"};
};

TEST(URLSession, VerifiesTheCertificateAndItsNameAndIsNotLedOutOfTLS) {
  const LocalhostIdentity identity;
  const URLSessionConfiguration& trusting = identity.trusting;

  httplib::Server plainServer;
  const Listening plain{plainServer};
  httplib::SSLServer server{identity.certificate.get(), identity.key.get()};
  server.Get("/out", [&](const auto&, httplib::Response& response) { response.set_redirect(plain.url("/")); });
  const Listening listening{server};
  EXPECT_EQ(failureOf({listening.url("/", "https://localhost")}, trusting), std::nullopt);
  EXPECT_EQ(failureOf({listening.url("/", "https://localhost")}), Code::serverCertificateUntrusted);
  EXPECT_EQ(failureOf({listening.url("/", "https://127.0.0.1")}, trusting), Code::serverCertificateUntrusted);
  EXPECT_EQ(failureOf({listening.url("/out", "https://localhost")}, trusting), Code::unsupportedURL);
}

// A forked child shares its parent's sockets: sending on one of them would mix two processes' requests on one TLS
// stream, and closing one would end it for the parent too.
TEST(URLSession, AForkedChildOpensConnectionsOfItsOwnAndLeavesItsParentsOpen) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  const LocalhostIdentity identity;
  httplib::SSLServer server{identity.certificate.get(), identity.key.get()};
  server.Get("/port", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(std::to_string(request.remote_port), "text/plain");
  });
  const Listening listening{server};
  const auto session = makeURLSession(identity.trusting);
  const auto clientPort = [&] {
    return std::string{asText(runDataTask(*session, {listening.url("/port", "https://localhost")}).body)};
  };

  const std::string parents = clientPort();
  EXPECT_EQ(runForked([&] {
              EXPECT_NE(clientPort(), parents);
              EXPECT_NE(clientPort(), parents);
            }),
            0);
  EXPECT_EQ(clientPort(), parents);
}

}  // namespace
}  // namespace krsdk::test
