// A small HTTP server on 127.0.0.1 for the relay tests: routes are added before start(),
// every request is recorded, and slow handlers are released when the server goes away.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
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

namespace tamrix::net::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::string body;

  bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class LoopbackServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  LoopbackServer() = default;

  ~LoopbackServer() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_signal_.notify_all();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // Adds a route whose requests are recorded (body included) before the handler runs.
  void on(const std::string& method, const std::string& pattern, Handler handler) {
    auto recorded = [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back({req.method, req.path, req.headers, req.body});
      }
      handler(req, res);
    };
    if (method == "GET") server_.Get(pattern, recorded);
    else if (method == "POST") server_.Post(pattern, recorded);
    else if (method == "PUT") server_.Put(pattern, recorded);
    else throw std::invalid_argument(method);
  }

  // Any free port.
  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("no free loopback port");
    run();
  }

  // A fixed port another test may hold for a moment: keep trying for a while.
  void start_on(int port, std::chrono::seconds patience = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!server_.bind_to_port("127.0.0.1", port)) {
      if (std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("port " + std::to_string(port) + " stayed busy");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    port_ = port;
    run();
  }

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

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
  void run() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is a no-op until the accept loop runs, so do not hand out a server before.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable released_signal_;
  bool released_ = false;
  std::vector<RecordedRequest> requests_;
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
