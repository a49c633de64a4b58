#include "tests/support/server/http_listener.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tests/support/server/crypto.h"

namespace krsdk::test::server {
namespace {

constexpr auto kLoopback = "127.0.0.1";
/// More than any test has requests in flight, held ones included.
constexpr std::size_t kThreadCount = 32;
/// Ends a test that would otherwise hang.
constexpr std::chrono::seconds kPatience{120};

/// The library takes a multipart body apart, and we check its bytes: it sees the content type under this name.
constexpr auto kHiddenContentType = "Hidden-Content-Type";

std::string lowerCase(std::string_view text) {
  std::string lower{text};
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

std::string percentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%') {
      decoded += fromHex(text.substr(at + 1, 2)).value_or("");
      at += 2;
    } else {
      decoded += text[at];
    }
  }
  return decoded;
}

bool matches(const HttpRequest& request, const std::string& pattern) {
  return request.target.find(pattern) != std::string::npos || request.member("/request_type") == pattern;
}

void hideContentType(httplib::Request& request) {
  while (auto header = request.headers.extract("Content-Type")) {
    header.key() = kHiddenContentType;
    request.headers.insert(std::move(header));
  }
}

HttpRequest received(const httplib::Request& raw) {
  HttpRequest request{.method = raw.method, .target = raw.target, .body = raw.body};
  for (const auto& [name, value] : raw.headers) {
    request.headers.emplace(name == kHiddenContentType ? "content-type" : lowerCase(name), value);
  }
  return request;
}

void deliver(HttpReply reply, httplib::Response& response) {
  response.status = reply.status;
  if (reply.location) {
    response.set_header("Location", *reply.location);
  }
  const std::size_t length = reply.body.size() * reply.repetitions;
  if (length == 0) {
    return;
  }
  const std::size_t end = reply.breakOffAfter.value_or(length);
  response.set_content_provider(
      length, "application/json",
      [body = std::move(reply.body), end](std::size_t sent, std::size_t, httplib::DataSink& sink) {
        const std::size_t start = sent % body.size();
        return sent < end && sink.write(body.data() + start, std::min(body.size() - start, end - sent));
      });
}

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  const auto [first, last] = headers.equal_range(lowerCase(name));
  return first == last ? std::nullopt : std::optional{first->second};
}

std::vector<std::string> HttpRequest::segments() const {
  const std::string_view path = std::string_view{target}.substr(0, target.find('?'));
  std::vector<std::string> segments;
  for (std::size_t slash = 0; slash < path.size();) {
    const std::size_t next = std::min(path.find('/', slash + 1), path.size());
    segments.push_back(percentDecoded(path.substr(slash + 1, next - slash - 1)));
    slash = next;
  }
  return segments;
}

std::optional<std::string> HttpRequest::member(const std::string& pointer) const {
  const auto document = nlohmann::json::parse(body, nullptr, false);
  const nlohmann::json::json_pointer location{pointer};
  if (document.is_discarded() || !document.contains(location)) {
    return std::nullopt;
  }
  const nlohmann::json& value = document.at(location);
  return value.is_string() ? value.get<std::string>() : value.dump();
}

struct HttpListener::Implementation {
  struct ScriptedReply {
    std::string pattern;
    HttpReply reply;
    int times;
  };

  /// Records the request, stalls it while it is held, and gives the reply that a test has put in the handler's place.
  std::optional<HttpReply> intercept(const HttpRequest& request) {
    std::unique_lock lock{mutex};
    log.push_back(request);
    changed.notify_all();
    changed.wait(lock, [&] { return !held || !matches(request, *held); });
    for (ScriptedReply& scripted : script) {
      if (scripted.times > 0 && matches(request, scripted.pattern)) {
        --scripted.times;
        return scripted.reply;
      }
    }
    return std::nullopt;
  }

  std::vector<HttpRequest> logged(const std::string& pattern) const {
    std::vector<HttpRequest> picked;
    std::copy_if(log.begin(), log.end(), std::back_inserter(picked),
                 [&](const HttpRequest& request) { return matches(request, pattern); });
    return picked;
  }

  void route(const Handler& handler) {
    server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
      hideContentType(const_cast<httplib::Request&>(request));
      return httplib::Server::HandlerResponse::Unhandled;
    });
    const httplib::Server::Handler serve = [this, handler](const httplib::Request& raw, httplib::Response& response) {
      const HttpRequest request = received(raw);
      const std::optional<HttpReply> scripted = intercept(request);
      deliver(scripted ? *scripted : handler(request), response);
    };
    const std::string anyPath = R"([\s\S]*)";
    server.Get(anyPath, serve).Post(anyPath, serve).Patch(anyPath, serve);
  }

  void start() {
    int listening = -1;
    server.new_task_queue = [] { return new httplib::ThreadPool{kThreadCount}; };
    server.set_socket_options([&](int socket) { listening = socket; });
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(1);  // An idle connection would keep the server from stopping.
    port = server.bind_to_any_port(kLoopback);
    // The library's own backlog of five would turn concurrent clients away.
    if (port < 0 || ::listen(listening, SOMAXCONN) != 0) {
      throw std::runtime_error{"The stand-in server cannot listen on loopback"};
    }
    thread = std::thread{[this] { server.listen_after_bind(); }};
  }

  httplib::Server server;
  int port = 0;
  std::thread thread;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<HttpRequest> log;
  std::vector<ScriptedReply> script;
  std::optional<std::string> held;
};

HttpListener::HttpListener(Handler handler) : self_{std::make_unique<Implementation>()} {
  self_->route(handler);
  self_->start();

  // One exchange proves that the server runs; before that, `stop` would be missed. It also has the library make its
  // static tables, which the thread sanitizer takes for a race if the first requests come together.
  answer("", {.body = "{}"});
  httplib::Client client{kLoopback, self_->port};
  client.set_read_timeout(kPatience);
  client.Post("/", "{}", "application/json");
  forgetRequests();
}

HttpListener::~HttpListener() {
  release();
  self_->server.stop();
  self_->thread.join();
}

std::string HttpListener::url() const { return std::string{"http://"} + kLoopback + ":" + std::to_string(self_->port); }

std::vector<HttpRequest> HttpListener::requests(const std::string& pattern) const {
  const std::scoped_lock lock{self_->mutex};
  return self_->logged(pattern);
}

std::vector<HttpRequest> HttpListener::awaitRequests(const std::string& pattern, std::size_t count) const {
  std::unique_lock lock{self_->mutex};
  if (!self_->changed.wait_for(lock, kPatience, [&] { return self_->logged(pattern).size() >= count; })) {
    throw std::runtime_error{"Too few requests arrived for \"" + pattern + "\""};
  }
  return self_->logged(pattern);
}

void HttpListener::forgetRequests() {
  const std::scoped_lock lock{self_->mutex};
  self_->log.clear();
}

void HttpListener::answer(std::string pattern, HttpReply reply, int times) {
  const std::scoped_lock lock{self_->mutex};
  self_->script.push_back({std::move(pattern), std::move(reply), times});
}

void HttpListener::drop(std::string pattern, int times) {
  answer(std::move(pattern), {.body = "{}", .breakOffAfter = 0}, times);
}

void HttpListener::hold(std::string pattern) {
  const std::scoped_lock lock{self_->mutex};
  self_->held = std::move(pattern);
}

void HttpListener::release() {
  const std::scoped_lock lock{self_->mutex};
  self_->held.reset();
  self_->changed.notify_all();
}

}  // namespace krsdk::test::server
