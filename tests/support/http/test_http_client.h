// A small blocking HTTP/1.1 client for the native tests and benchmarks (Boost.Beast): one
// connection per request, any method and headers (Host included), bodies sent whole or in
// chunks, and answers read whole or handed over piece by piece.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "tests/support/http/test_http_fields.h"

namespace tamrix::testing {

// Sends one HTTP request over a fresh connection and returns either the parsed reply or a text
// saying why there is none. The public request methods all end in exchange(), which connects,
// writes the header, then the body whole or in chunks, and reads the answer. It reports failures
// to connect, send the header or receive through TestHttpResult, so callers test the result before
// using the reply. The client keeps only its settings between calls, never a socket. Header names
// are matched without regard to case.
struct TestHttpReply {
  int status = 0;
  HttpHeaders headers;
  std::string body;

  bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
  // A missing header and an empty one both give an empty text; has_header() tells them apart.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// A reply, or why there is none.
class TestHttpResult {
 public:
  // Left implicit so that exchange() can simply return a TestHttpReply.
  TestHttpResult(TestHttpReply reply) : reply_(std::move(reply)) {}
  static TestHttpResult failed(std::string why) {
    TestHttpResult result;
    result.error_ = std::move(why);
    return result;
  }

  explicit operator bool() const { return reply_.has_value(); }
  // Valid only when the result tests true; on a failed one the optional is empty and must not be
  // dereferenced.
  const TestHttpReply* operator->() const { return &*reply_; }
  const TestHttpReply& operator*() const { return *reply_; }
  const std::string& error() const { return error_; }

 private:
  TestHttpResult() = default;
  std::optional<TestHttpReply> reply_;
  std::string error_;
};

class TestHttpClient {
 public:
  // Reads and writes give up after `timeout`.
  TestHttpClient(std::string host, int port, std::chrono::seconds timeout = std::chrono::seconds(30))
      : host_(std::move(host)), port_(port), timeout_(timeout) {}

  TestHttpResult get(const std::string& target, const HttpHeaders& headers = {}) const {
    return request("GET", target, headers);
  }
  TestHttpResult post(const std::string& target, const HttpHeaders& headers, std::string body,
                      const std::string& content_type) const {
    return request("POST", target, headers, std::move(body), content_type);
  }
  TestHttpResult post(const std::string& target, std::string body, const std::string& content_type) const {
    return request("POST", target, {}, std::move(body), content_type);
  }

  TestHttpResult request(const std::string& method, const std::string& target, const HttpHeaders& headers = {},
                         std::string body = {}, const std::string& content_type = {}) const {
    // The body's address is passed even when it is empty, which lets exchange() send a zero length
    // for a POST.
    return exchange(method, target, headers, content_type, &body, {}, {});
  }

  // Sends the body in chunks (no length up front): `next` gives each piece, empty at the end.
  TestHttpResult post_chunked(const std::string& target, const HttpHeaders& headers, std::function<std::string()> next,
                              const std::string& content_type) const {
    // No whole body is given, so no Content-Length is written beside the chunked encoding.
    return exchange("POST", target, headers, content_type, nullptr, std::move(next), {});
  }

  // Hands each piece of the answer's body to `receive` as it comes in, until it answers false
  // or the body ends; the reply then holds what came.
  TestHttpResult get_streaming(const std::string& target, const HttpHeaders& headers,
                               std::function<bool(std::string_view)> receive) const {
    return exchange("GET", target, headers, {}, nullptr, {}, std::move(receive));
  }

 private:
  using tcp = boost::asio::ip::tcp;

  // whole_body and next_piece are alternatives: the callers set at most one. An empty receive
  // means the answer is read whole.
  TestHttpResult exchange(const std::string& method, const std::string& target, const HttpHeaders& headers,
                          const std::string& content_type, const std::string* whole_body,
                          std::function<std::string()> next_piece, std::function<bool(std::string_view)> receive) const {
    namespace http = boost::beast::http;
    boost::asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(boost::asio::ip::make_address(host_, ec), static_cast<std::uint16_t>(port_)), ec);
    if (ec) return TestHttpResult::failed("connect: " + ec.message());
    timeval wait{static_cast<time_t>(timeout_.count()), 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);

    http::request<http::empty_body> head;
    head.version(11);
    const http::verb verb = http::string_to_verb(method);
    // Beast's method(verb) throws for an unknown verb, so a made-up method such as BREW goes out
    // as plain text instead.
    if (verb == http::verb::unknown) head.method_string(method);
    else head.method(verb);
    head.target(target);
    // The lookup ignores case, so a caller's "host" also replaces the default.
    if (headers.find("Host") == headers.end()) head.set(http::field::host, host_ + ":" + std::to_string(port_));
    // insert keeps repeated names as separate fields, where set would leave only the last.
    for (const auto& [name, value] : headers) head.insert(name, value);
    if (!content_type.empty()) head.set(http::field::content_type, content_type);
    // An empty POST or PUT still announces Content-Length: 0, while a GET without a body sends no
    // length.
    if (whole_body && (!whole_body->empty() || method == "POST" || method == "PUT")) {
      head.content_length(whole_body->size());
    }
    if (next_piece) head.chunked(true);
    // Asks the server to close after its answer, as the socket serves this one request.
    head.keep_alive(false);

    // A server may answer and close before taking the whole body; its answer is read anyway.
    http::request_serializer<http::empty_body> serializer(head);
    // The message type has an empty body, so this sends the header only and the body is written by
    // hand below.
    http::write_header(socket, serializer, ec);
    if (ec) return TestHttpResult::failed("send: " + ec.message());
    if (whole_body && !whole_body->empty()) boost::asio::write(socket, boost::asio::buffer(*whole_body), ec);
    if (next_piece) {
      // Pieces "ab" and "" send one chunk of two bytes and then the closing chunk. After a failed
      // write, next_piece is called once more and its piece is dropped.
      for (std::string piece = next_piece(); !ec; piece = next_piece()) {
        if (piece.empty()) {
          boost::asio::write(socket, http::make_chunk_last(), ec);
          break;
        }
        boost::asio::write(socket, http::make_chunk(boost::asio::buffer(piece)), ec);
      }
    }

    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Lifts the parser's default size limit, so large answers can be read.
    parser.body_limit(boost::none);
    if (!receive) {
      http::read(socket, buffer, parser, ec);
    } else {
      // The parser keeps the whole body, so this counts what receive has already seen. If the body
      // grows from 5 to 12 bytes, the second call gets bytes 5 to 11.
      std::size_t handed = 0;
      while (!parser.is_done()) {
        http::read_some(socket, buffer, parser, ec);
        if (ec) break;
        const std::string& body = parser.get().body();
        if (parser.is_header_done() && body.size() > handed) {
          // The view points into the parser's own body, which may move when more arrives, so
          // receive must copy what it wants to keep.
          const bool more = receive(std::string_view(body).substr(handed));
          handed = body.size();
          if (!more) break;
        }
      }
    }
    if (!parser.is_header_done()) return TestHttpResult::failed("receive: " + ec.message());
    // A whole read that breaks off inside the body is a failure. A streamed one still gives a
    // reply with the part that came, even if the connection was cut.
    if (ec && !receive) return TestHttpResult::failed("receive: " + ec.message());
    TestHttpReply reply;
    const auto& message = parser.get();
    reply.status = static_cast<int>(message.result_int());
    // The multimap keeps repeated fields, such as several Set-Cookie lines.
    for (const auto& field : message) reply.headers.emplace(std::string(field.name_string()), std::string(field.value()));
    reply.body = message.body();
    return reply;
  }

  std::string host_;
  int port_;
  std::chrono::seconds timeout_;
};

}  // namespace tamrix::testing
