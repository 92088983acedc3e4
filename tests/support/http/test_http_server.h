// A small HTTP/1.1 server on 127.0.0.1 for the native tests, stand-ins and benchmarks (Boost.Beast):
// routes by method and path pattern, one thread per connection so that a handler may block,
// keep-alive, and bodies written piece by piece, with or without a length, or broken off.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "tests/support/http/test_http_fields.h"

namespace tamrix::testing {

struct TestHttpRequest {
  std::string method;
  std::string target;  // as sent, query included
  std::string path;    // decoded, without the query
  HttpHeaders headers;
  std::multimap<std::string, std::string> params;  // the decoded query
  std::vector<std::string> matches;                // the route pattern's groups, [0] the whole path
  std::string body;

  bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has_param(const std::string& name) const { return params.find(name) != params.end(); }
  std::string param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
  }
};

// Handed to a streamed body: write() sends bytes and answers false once the peer is gone.
class BodyWriter {
 public:
  virtual ~BodyWriter() = default;
  virtual bool write(std::string_view bytes) = 0;
};

struct TestHttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in order; a name may repeat
  std::string body;
  // A body written piece by piece, with Content-Length `stream_length` when set and chunked
  // otherwise. Returning false drops the connection where the body stands.
  std::function<bool(BodyWriter&)> stream;
  std::optional<std::uint64_t> stream_length;

  void set_header(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
  void set_content(std::string content, std::string type) {
    body = std::move(content);
    set_header("Content-Type", std::move(type));
  }
  void set_redirect(std::string location, int code = 302) {
    status = code;
    set_header("Location", std::move(location));
  }
  void set_stream(std::optional<std::uint64_t> length, std::string type, std::function<bool(BodyWriter&)> writer) {
    stream_length = length;
    stream = std::move(writer);
    set_header("Content-Type", std::move(type));
  }
};

class TestHttpServer {
 public:
  using Handler = std::function<void(const TestHttpRequest&, TestHttpResponse&)>;

  TestHttpServer() = default;
  ~TestHttpServer() { stop(); }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // A route for `method` ("*" for any) whose pattern matches the whole path. The first match
  // answers; a request no route takes gets 404.
  void on(const std::string& method, const std::string& pattern, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_.push_back({method, std::regex(pattern), std::move(handler)});
  }

  // Any free port.
  void start() { listen(0); }

  // A fixed port another test may hold for a moment: keeps trying for a while.
  void start_on(int port, std::chrono::seconds patience = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
      try {
        listen(port);
        return;
      } catch (const boost::system::system_error&) {
        if (std::chrono::steady_clock::now() > deadline) {
          throw std::runtime_error("port " + std::to_string(port) + " stayed busy");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  }

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Stops accepting, cuts every open connection and waits for their threads. Handlers that
  // block must be released by their owner first.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      if (acceptor_) ::shutdown(acceptor_->native_handle(), SHUT_RDWR);
      for (auto& connection : connections_) ::shutdown(connection.socket->native_handle(), SHUT_RDWR);
    }
    if (accept_thread_.joinable()) accept_thread_.join();
    std::list<Connection> ended;
    {
      std::lock_guard lock(mutex_);
      ended.swap(connections_);
    }
    for (auto& connection : ended) connection.thread.join();
  }

 private:
  using tcp = boost::asio::ip::tcp;

  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
  };
  struct Connection {
    std::shared_ptr<tcp::socket> socket;
    std::thread thread;
  };

  void listen(int port) {
    auto acceptor = std::make_unique<tcp::acceptor>(io_);
    const tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(port));
    acceptor->open(endpoint.protocol());
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    acceptor->bind(endpoint);
    acceptor->listen();
    port_ = acceptor->local_endpoint().port();
    acceptor_ = std::move(acceptor);
    // Connections queue on the bound socket until this loop takes them.
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  void accept_loop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io_);
      boost::system::error_code ec;
      acceptor_->accept(*socket, ec);
      std::unique_lock lock(mutex_);
      if (stopping_) return;
      if (ec) {
        // Out of descriptors, say: wait a moment rather than spin.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      socket->set_option(tcp::no_delay(true), ec);  // pieces of a body leave as written
      connections_.push_back({socket, std::thread([this, socket] { serve(*socket); })});
    }
  }

  void serve(tcp::socket& socket) {
    namespace http = boost::beast::http;
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(64 * 1024);
      parser.body_limit(std::uint64_t{256} << 20);
      boost::system::error_code ec;
      http::read(socket, buffer, parser, ec);
      if (ec) break;
      const auto& message = parser.get();
      TestHttpRequest request = to_request(message);
      TestHttpResponse response;
      dispatch(request, response);
      if (!send(socket, response, message.keep_alive()) || !message.keep_alive()) break;
    }
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
  }

  static TestHttpRequest to_request(const boost::beast::http::request<boost::beast::http::string_body>& message) {
    TestHttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    const auto query = request.target.find('?');
    request.path = url_decode(std::string_view(request.target).substr(0, query), false);
    if (query != std::string::npos) {
      std::string_view rest = std::string_view(request.target).substr(query + 1);
      while (!rest.empty()) {
        const auto end = rest.find('&');
        const std::string_view pair = rest.substr(0, end);
        const auto equals = pair.find('=');
        request.params.emplace(url_decode(pair.substr(0, equals), true),
                               equals == std::string_view::npos ? std::string() : url_decode(pair.substr(equals + 1), true));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      }
    }
    for (const auto& field : message) request.headers.emplace(std::string(field.name_string()), std::string(field.value()));
    request.body = message.body();
    return request;
  }

  void dispatch(TestHttpRequest& request, TestHttpResponse& response) {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      for (const auto& route : routes_) {
        std::smatch match;
        if ((route.method == "*" || route.method == request.method) && std::regex_match(request.path, match, route.pattern)) {
          request.matches.assign(match.begin(), match.end());
          handler = route.handler;
          break;
        }
      }
    }
    if (!handler) {
      response.status = 404;
      return;
    }
    handler(request, response);
  }

  // Writes the answer; false when the connection is to end (a dropped body or a gone peer).
  static bool send(tcp::socket& socket, TestHttpResponse& response, bool keep_alive) {
    namespace http = boost::beast::http;
    http::response<http::empty_body> head;
    head.version(11);
    head.result(static_cast<unsigned>(response.status));
    for (const auto& [name, value] : response.headers) head.insert(name, value);
    head.keep_alive(keep_alive);
    const bool bodiless = response.status / 100 == 1 || response.status == 204 || response.status == 304;
    if (response.stream && response.stream_length) {
      head.content_length(*response.stream_length);
    } else if (response.stream) {
      head.chunked(true);
    } else if (!bodiless) {
      head.content_length(response.body.size());
    }
    boost::system::error_code ec;
    http::response_serializer<http::empty_body> serializer(head);
    http::write_header(socket, serializer, ec);
    if (ec) return false;
    if (!response.stream) {
      boost::asio::write(socket, boost::asio::buffer(response.body), ec);
      return !ec;
    }
    StreamWriter writer(socket, !response.stream_length);
    if (!response.stream(writer)) return false;
    if (response.stream_length) return writer.sent == *response.stream_length;
    boost::asio::write(socket, http::make_chunk_last(), ec);
    return !ec;
  }

  struct StreamWriter : BodyWriter {
    StreamWriter(tcp::socket& to, bool in_chunks) : socket(to), chunked(in_chunks) {}
    bool write(std::string_view bytes) override {
      if (bytes.empty()) return true;
      boost::system::error_code ec;
      if (chunked) {
        boost::asio::write(socket, boost::beast::http::make_chunk(boost::asio::buffer(bytes.data(), bytes.size())), ec);
      } else {
        boost::asio::write(socket, boost::asio::buffer(bytes.data(), bytes.size()), ec);
      }
      sent += bytes.size();
      return !ec;
    }
    tcp::socket& socket;
    bool chunked;
    std::uint64_t sent = 0;
  };

  boost::asio::io_context io_;
  std::unique_ptr<tcp::acceptor> acceptor_;
  std::thread accept_thread_;
  int port_ = 0;
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<Route> routes_;
  std::list<Connection> connections_;
};

}  // namespace tamrix::testing
