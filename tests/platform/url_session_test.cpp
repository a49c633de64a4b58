#include <future>
#include <set>
#include <thread>

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "platform/base/atomic.h"
#include "platform/base/background.h"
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
