// A small HTTP server on 127.0.0.1 for the relay tests: routes are added before start(),
// every request is recorded, and slow handlers are released when the server goes away.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http/test_http_server.h"

namespace tamrix::net::testing {

using Request = tamrix::testing::TestHttpRequest;
using Response = tamrix::testing::TestHttpResponse;
using tamrix::testing::BodyWriter;
using tamrix::testing::url_encode;

struct RecordedRequest {
  std::string method;
  std::string path;
  tamrix::testing::HttpHeaders headers;
  std::string body;

  bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class LoopbackServer {
 public:
  using Handler = std::function<void(const Request&, Response&)>;

  LoopbackServer() = default;

  ~LoopbackServer() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_signal_.notify_all();
    server_.stop();
  }

  // Adds a route whose requests are recorded (body included) before the handler runs.
  void on(const std::string& method, const std::string& pattern, Handler handler) {
    if (method != "GET" && method != "POST" && method != "PUT") throw std::invalid_argument(method);
    server_.on(method, pattern, [this, handler = std::move(handler)](const Request& req, Response& res) {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back({req.method, req.path, req.headers, req.body});
      }
      handler(req, res);
    });
  }

  // Any free port.
  void start() { server_.start(); }

  // A fixed port another test may hold for a moment: keep trying for a while.
  void start_on(int port, std::chrono::seconds patience = std::chrono::seconds(20)) { server_.start_on(port, patience); }

  int port() const { return server_.port(); }
  std::string origin() const { return server_.origin(); }

  std::vector<RecordedRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // For handlers that must not answer in time: waits until the server shuts down.
  void hold() {
    std::unique_lock lock(mutex_);
    released_signal_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_signal_;
  bool released_ = false;
  std::vector<RecordedRequest> requests_;
  // Last, so that it stops before the members its handlers use go away.
  tamrix::testing::TestHttpServer server_;
};

// Takes one connection on 127.0.0.1, keeps the request exactly as it came in and answers
// with fixed bytes; for what a parsing server would smooth over (empty header values,
// method spelling).
class RawCaptureServer {
 public:
  explicit RawCaptureServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 4) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("raw capture server could not listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve_one(); });
  }
  ~RawCaptureServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The request head and body as received (waits for the connection to finish).
  std::string request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  void serve_one() {
    const int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) return;
    char buffer[4096];
    size_t wanted = std::string::npos;
    while (wanted == std::string::npos || request_.size() < wanted) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request_.append(buffer, static_cast<size_t>(got));
      const size_t head_end = request_.find("\r\n\r\n");
      if (head_end != std::string::npos && wanted == std::string::npos) {
        size_t body = 0;
        const size_t at = request_.find("Content-Length: ");
        if (at != std::string::npos && at < head_end) body = std::stoul(request_.substr(at + 16));
        wanted = head_end + 4 + body;
      }
    }
    ::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    ::close(client);
  }

  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string request_;
};

// A loopback port nobody listens on (bound for a moment, then released).
inline int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace tamrix::net::testing
