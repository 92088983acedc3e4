// The small HTTP/1.1 server layer under the loopback host and the LAN hub (Boost.Beast).
//
// Event-driven on one io thread: a connection that sends nothing holds no thread, so a peer
// that drips header bytes cannot lock anyone out. Every connection runs on deadlines:
//   - a whole request header within `header_deadline` (of the accept, or of the first byte of a
//     later request on a kept-alive connection);
//   - a body within `body_deadline` plus the time its size takes at `slowest_body_rate`;
//   - a kept-alive connection that stays idle for `idle_deadline` is closed (no polling).
// The handler judges each request from its header before any body is read. A refusal is sent at
// once and the connection closed, so no peer can make the server wait for a body it will not use.
// A body is held only as its bytes arrive, and the bodies in flight are bounded in sum: an
// announced length is a claim on the server's budget, not a buffer, so peers that announce big
// bodies and send little can neither exhaust memory nor crowd out what the budget still admits.
// The hub also caps the connections one peer address may hold open.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/expected.h"

namespace tamrix::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

// The bodies a server holds at once, in sum, counted by their announced length (a chunked one by
// its body limit) from admission until the answer is written or the connection drops. Normal use
// stays far below: the page's calls are small and a push to the hub is at most 20 MiB, of which a
// few at once still fit; a peer announcing more is refused as busy before its body is read.
inline constexpr std::uint64_t kMaxBodyBytesInFlight = 256u * 1024u * 1024u;

struct HttpLimits {
  std::chrono::seconds header_deadline{10};
  std::chrono::seconds idle_deadline{60};
  std::chrono::seconds body_deadline{10};
  std::uint64_t slowest_body_rate = 256 * 1024;  // bytes a second a body may not fall below
  // The most a whole body may take however large it is announced (0: no cap beyond the rate's),
  // so a peer that drips a big body cannot hold what its admission granted for minutes.
  std::chrono::seconds max_body_time{0};
  std::chrono::seconds write_deadline{30};       // a peer that does not read its answer
  std::size_t max_header_bytes = 16 * 1024;
  // 0: no cap. A peer at its cap whose connection sits idle between requests (kept alive after
  // an answer) has the longest-idle one closed for its new connection, as HTTP lets a server do;
  // one whose connections are all at work has the new one closed.
  std::size_t max_connections_per_peer = 0;
  // Connections that have not yet had a request admitted (idle, tokenless, refused). Past this
  // many the one that has sent nothing for longest is closed to make room, so they can neither
  // use up the process's descriptors nor keep out a caller that proves itself. 0: no cap.
  std::size_t max_unproven_connections = 0;
  // Past the cap, a connection younger than this is not closed to make room: new connections wait
  // in the listen queue instead until one has had it. A peer that reopens its connections the
  // moment they drop could otherwise make every new connection the one to go within
  // milliseconds, before its request arrived; this way each connection it holds costs it at
  // least this long, and a caller's connection always lives long enough to send its request.
  std::chrono::milliseconds unproven_grace{500};
  // Bytes of request bodies admitted and not yet answered, in sum (0: no cap). See kMaxBodyBytesInFlight.
  std::uint64_t max_body_bytes_in_flight = kMaxBodyBytesInFlight;
};

// How long accepting pauses when the process has no descriptor left for a new connection; the
// pending connection waits in the listen queue meanwhile instead of being re-tried in a loop.
inline constexpr std::chrono::milliseconds kAcceptBackOff{100};

// A string body that grows only as its bytes arrive: http::string_body reserves the whole
// announced Content-Length when the body starts, which a peer could announce and never send.
struct ArrivingBody {
  using value_type = std::string;
  static std::uint64_t size(const value_type& body) { return body.size(); }

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      std::size_t taken = 0;
      // std::string's capacity grows geometrically, so appending piece by piece stays linear.
      for (const auto piece : beast::buffers_range_ref(buffers)) {
        body_.append(static_cast<const char*>(piece.data()), piece.size());
        taken += piece.size();
      }
      ec = {};
      return taken;
    }
    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

using IncomingRequest = http::request<http::string_body>;
using IncomingHead = http::request_header<>;

// What the handler decides from a request's header.
struct HttpAdmission {
  // Sent at once, before any body; the connection closes after it.
  std::optional<http::message_generator> refusal;
  // The largest body the request may carry (a longer one is answered with `too_large`).
  std::uint64_t body_limit = 0;
  // Kept until the request's answer has been written (say, one of a few slots for big bodies).
  std::shared_ptr<void> hold;
};

// Lets other threads hand work to the io thread for as long as the server's owner allows it;
// afterwards the work is dropped. Work posted here runs on the io thread.
class IoMailbox {
 public:
  using Executor = asio::io_context::executor_type;
  explicit IoMailbox(Executor executor) : executor_(std::move(executor)) {}

  template <class Work>
  bool post(Work&& work) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    asio::post(executor_, std::forward<Work>(work));
    return true;
  }
  // Runs `work` at once when called on the io thread (which keeps everything alive), else posts it.
  template <class Work>
  bool dispatch(Work&& work) {
    if (executor_.running_in_this_thread()) {
      work();
      return true;
    }
    return post(std::forward<Work>(work));
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }

 private:
  std::mutex mutex_;
  Executor executor_;
  bool closed_ = false;
};

class HttpSession;

// One request on its way to an answer. `respond` may be called from any thread, once; the
// stream may be taken over (a WebSocket, an event stream) only on the io thread, inside handle().
class HttpExchange {
 public:
  HttpExchange(std::weak_ptr<HttpSession> session, std::shared_ptr<IoMailbox> mailbox);
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;

  // `keep` is held until the answer has been written or its connection has ended (say, the
  // answer's count in a bound of answers not yet read).
  void respond(http::message_generator answer, std::shared_ptr<void> keep = nullptr);
  // The connection, no longer served by the server: the caller owns it from now on.
  std::optional<beast::tcp_stream> take_stream();

 private:
  std::weak_ptr<HttpSession> session_;
  std::shared_ptr<IoMailbox> mailbox_;
  std::atomic<bool> answered_{false};
};

class HttpHandler {
 public:
  using Decide = std::function<void(HttpAdmission)>;

  virtual ~HttpHandler() = default;
  // Called on the io thread with the header alone; `decide` must be called once, on the io
  // thread, now or later.
  virtual void admit(const IncomingHead& head, std::optional<std::uint64_t> content_length, const Decide& decide) = 0;
  // The whole request.
  virtual void handle(IncomingRequest request, std::shared_ptr<HttpExchange> exchange) = 0;
  // The answer to a body that turned out longer than its admission allowed (a chunked one).
  virtual http::message_generator too_large(const IncomingHead& head) = 0;
  // The answer to a body refused because the bodies in flight fill the server's bound; by
  // default a bare 503 that closes the connection.
  virtual http::message_generator busy(const IncomingHead& head);
};

class HttpServer {
 public:
  // Binds `address`:`port` (0 picks a free port) on `io`, which one thread runs. Fails with the
  // system's text.
  static Expected<std::unique_ptr<HttpServer>, std::string> bind(asio::io_context& io, const std::string& address,
                                                                std::uint16_t port, HttpLimits limits,
                                                                std::shared_ptr<HttpHandler> handler);

  struct PrivateTag {};
  HttpServer(PrivateTag, asio::io_context& io, tcp::acceptor acceptor, HttpLimits limits,
             std::shared_ptr<HttpHandler> handler);
  // Must go before the io_context does; its connections close here.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  const std::shared_ptr<IoMailbox>& mailbox() const { return mailbox_; }

  // Starts accepting. From any thread.
  void start();
  // Stops accepting and closes the connections that wait for a request; a request in progress
  // closes its connection after its answer. From any thread.
  void stop();
  // True once stopped and every connection is closed.
  bool finished() const { return stopped_.load() && open_.load() == 0; }
  std::size_t open_connections() const { return open_.load(); }
  // Bytes of request bodies admitted and not yet answered or dropped.
  std::uint64_t body_bytes_in_flight() const;

 private:
  friend class HttpSession;
  void accept();
  void forget(const std::shared_ptr<HttpSession>& session);  // io thread
  void release_peer(const asio::ip::address& peer);          // io thread
  void make_room_for_unproven();                             // io thread
  // A claim on `bytes` of the body budget, given back when the last copy goes; null when it
  // would take the bodies in flight past their bound.
  std::shared_ptr<void> claim_body_bytes(std::uint64_t bytes);  // io thread
  // How long accepting waits for an unproven connection to have had its grace (0: no wait).
  std::chrono::milliseconds wait_for_unproven_room() const;  // io thread
  // The unproven connection that goes first: past its grace, silent for longest.
  std::shared_ptr<HttpSession> unproven_to_evict() const;   // io thread
  // Closes the peer's longest-idle kept-alive connection; false when it has none.
  bool close_idle_connection_of(const asio::ip::address& peer);  // io thread

  asio::io_context& io_;
  tcp::acceptor acceptor_;
  const HttpLimits limits_;
  std::shared_ptr<HttpHandler> handler_;
  std::shared_ptr<IoMailbox> mailbox_;
  std::uint16_t port_ = 0;
  std::set<std::shared_ptr<HttpSession>> sessions_;  // io thread
  std::map<asio::ip::address, std::size_t> per_peer_;  // io thread
  std::size_t unproven_count_ = 0;                     // io thread
  // Shared with the shares it hands out, which may outlive the server.
  std::shared_ptr<std::atomic<std::uint64_t>> bodies_in_flight_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  asio::steady_timer accept_pause_;
  std::atomic<std::size_t> open_{0};
  std::atomic<bool> stopped_{false};
};

// Whether the client asked to keep the connection open after this request.
bool wants_keep_alive(const IncomingHead& head);

// An answer to `head` with `body` of content type `type` (no Content-Type when `type` is empty).
http::response<http::string_body> http_answer(const IncomingHead& head, unsigned status, std::string body,
                                              std::string_view type);

}  // namespace tamrix::net
