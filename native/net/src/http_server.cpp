#include "net/http_server.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

namespace tamrix::net {

using error_code = boost::system::error_code;

namespace {

// After a refusal or a last answer the peer may still be sending; what it sends is read and
// dropped this long, so it gets to read the answer instead of a reset connection.
constexpr std::chrono::seconds kLinger{2};

}  // namespace

// One connection, from accept to close; lives on the io thread.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(HttpServer& server, tcp::socket socket, asio::ip::address peer)
      : server_(server), stream_(std::move(socket)), peer_(std::move(peer)) {}

  const asio::ip::address& peer() const { return peer_; }
  bool busy() const { return busy_; }
  // Kept alive after an answer, no byte of a next request read yet: closing it loses nothing.
  bool idle_between_requests() const { return idle_between_requests_; }
  std::chrono::steady_clock::time_point idle_since() const { return idle_since_; }

  void close_idle() { end(); }
  bool unproven() const { return unproven_; }
  // When the peer last sent a byte (the accept counts as one).
  std::chrono::steady_clock::time_point last_heard() const { return last_heard_; }
  std::chrono::steady_clock::time_point accepted_at() const { return accepted_at_; }

  // Closes a connection that never had a request admitted, to make room for a newer one.
  void evict() {
    leave_unproven();
    close();
  }

  void start() {
    stream_.expires_after(server_.limits_.header_deadline);
    read_header();
  }

  // Closes the connection now; its pending reads and writes end with an error.
  void close() {
    error_code ignored;
    stream_.socket().close(ignored);
  }

  void answer(http::message_generator reply, std::shared_ptr<void> keep) {
    if (ended_ || taken_ || !busy_) return;
    answer_hold_ = std::move(keep);
    const bool keep_alive = reply.keep_alive() && !server_.stopped_.load();
    stream_.expires_after(server_.limits_.write_deadline);
    beast::async_write(stream_, std::move(reply),
                       [self = shared_from_this(), keep_alive](error_code ec, std::size_t) {
                         self->written(ec, keep_alive);
                       });
  }

  std::optional<beast::tcp_stream> take() {
    if (ended_ || taken_) return std::nullopt;
    leave_unproven();
    taken_ = true;
    body_share_.reset();
    stream_.expires_never();
    server_.forget(shared_from_this());
    return std::move(stream_);
  }

 private:
  void read_header() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.limits_.max_header_bytes));
    // The length is judged by the handler's admission, not by the parser's default.
    parser_->body_limit(boost::none);
    parse_header();
  }

  // The header is read chunk by chunk so that each chunk counts as the peer being heard from: a
  // caller still sending its header is never the longest-idle connection.
  void read_header_chunk() {
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](error_code ec, std::size_t n) {
      if (ec) return self->header_read(ec);
      self->buffer_.commit(n);
      self->last_heard_ = std::chrono::steady_clock::now();
      self->parse_header();
    });
  }

  void parse_header() {
    while (buffer_.size() > 0 && !parser_->is_header_done()) {
      error_code ec;
      const std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == http::error::need_more) break;
      if (ec) return header_read(ec);
    }
    if (parser_->is_header_done()) return header_read({});
    read_header_chunk();
  }

  void header_read(error_code ec) {
    if (ec) return end();
    busy_ = true;
    head_ = parser_->get().base();
    const auto length = parser_->content_length();
    server_.handler_->admit(head_, length ? std::optional<std::uint64_t>(*length) : std::nullopt,
                            [self = shared_from_this()](HttpAdmission admission) { self->admitted(std::move(admission)); });
  }

  void admitted(HttpAdmission admission) {
    if (ended_) return;
    if (admission.refusal) return refuse(std::move(*admission.refusal));
    leave_unproven();
    hold_ = std::move(admission.hold);
    if (parser_->is_done()) return hand_over();
    const auto length = parser_->content_length();
    if (length && *length > admission.body_limit) return refuse(server_.handler_->too_large(head_));
    const std::uint64_t expected = length ? *length : admission.body_limit;
    // Claimed before a byte of the body is read, so a refusal costs the server nothing.
    body_share_ = server_.claim_body_bytes(expected);
    if (!body_share_) return refuse(server_.handler_->busy(head_));
    parser_->body_limit(admission.body_limit);
    const auto rate = std::max<std::uint64_t>(server_.limits_.slowest_body_rate, 1);
    auto allowed = server_.limits_.body_deadline + std::chrono::seconds(expected / rate);
    if (server_.limits_.max_body_time.count() > 0) allowed = std::min(allowed, server_.limits_.max_body_time);
    stream_.expires_after(allowed);
    // A client that waits for leave to send its body (curl does for big ones) gets it now.
    if (beast::iequals(head_[http::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      return asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                               [self = shared_from_this()](error_code ec, std::size_t) {
                                 if (ec) return self->end();
                                 self->read_body();
                               });
    }
    read_body();
  }

  void read_body() {
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
      self->body_read(ec);
    });
  }

  void body_read(error_code ec) {
    if (ec == http::error::body_limit) return refuse(server_.handler_->too_large(head_));
    if (ec) return end();
    hand_over();
  }

  void hand_over() {
    stream_.expires_never();  // the handler may take its time; the answer's write has its own
    auto exchange = std::make_shared<HttpExchange>(weak_from_this(), server_.mailbox_);
    auto arrived = parser_->release();
    server_.handler_->handle(IncomingRequest(std::move(arrived.base()), std::move(arrived.body())), std::move(exchange));
  }

  void refuse(http::message_generator reply) {
    stream_.expires_after(server_.limits_.write_deadline);
    beast::async_write(stream_, std::move(reply),
                       [self = shared_from_this()](error_code ec, std::size_t) { self->written(ec, false); });
  }

  void written(error_code ec, bool keep_alive) {
    busy_ = false;
    hold_.reset();
    body_share_.reset();
    answer_hold_.reset();
    if (ec) return end();
    if (!keep_alive) return linger();
    if (buffer_.size() > 0) {  // the next request has begun already
      stream_.expires_after(server_.limits_.header_deadline);
      return read_header();
    }
    // Idle: wait for the first byte of the next request, then give the header its deadline.
    stream_.expires_after(server_.limits_.idle_deadline);
    idle_between_requests_ = true;
    idle_since_ = std::chrono::steady_clock::now();
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](error_code ec, std::size_t n) {
      self->idle_between_requests_ = false;
      if (ec) return self->end();
      self->buffer_.commit(n);
      self->stream_.expires_after(self->server_.limits_.header_deadline);
      self->read_header();
    });
  }

  void linger() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLinger);
    drain();
  }

  void drain() {
    stream_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->end();
      self->drain();
    });
  }

  void leave_unproven() {
    if (!unproven_) return;
    unproven_ = false;
    --server_.unproven_count_;
  }

  void end() {
    if (ended_ || taken_) return;
    leave_unproven();
    ended_ = true;
    busy_ = false;
    hold_.reset();
    body_share_.reset();
    answer_hold_.reset();
    close();
    server_.forget(shared_from_this());
  }

  HttpServer& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<ArrivingBody>> parser_;
  IncomingHead head_;
  const asio::ip::address peer_;
  std::shared_ptr<void> hold_;
  std::shared_ptr<void> body_share_;  // this request's claim on the server's body budget
  std::shared_ptr<void> answer_hold_;  // what the answer being written keeps
  bool busy_ = false;
  bool unproven_ = true;  // no request admitted yet
  bool ended_ = false;
  bool taken_ = false;
  bool idle_between_requests_ = false;
  std::chrono::steady_clock::time_point idle_since_;
  const std::chrono::steady_clock::time_point accepted_at_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_heard_ = accepted_at_;
  std::array<char, 4096> scratch_{};
};

HttpExchange::HttpExchange(std::weak_ptr<HttpSession> session, std::shared_ptr<IoMailbox> mailbox)
    : session_(std::move(session)), mailbox_(std::move(mailbox)) {}

void HttpExchange::respond(http::message_generator answer, std::shared_ptr<void> keep) {
  if (answered_.exchange(true)) return;
  mailbox_->dispatch([session = session_, answer = std::move(answer), keep = std::move(keep)]() mutable {
    if (auto alive = session.lock()) alive->answer(std::move(answer), std::move(keep));
  });
}

std::optional<beast::tcp_stream> HttpExchange::take_stream() {
  auto session = session_.lock();
  if (!session) return std::nullopt;
  answered_.store(true);
  return session->take();
}

Expected<std::unique_ptr<HttpServer>, std::string> HttpServer::bind(asio::io_context& io, const std::string& address,
                                                                    std::uint16_t port, HttpLimits limits,
                                                                    std::shared_ptr<HttpHandler> handler) {
  error_code ec;
  const auto ip = asio::ip::make_address(address, ec);
  if (ec) return fail(ec.message());
  tcp::acceptor acceptor(io);
  const tcp::endpoint endpoint(ip, port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec.message());
  // Asio opens sockets close-on-exec, so programs the core starts do not inherit the port.
  return std::make_unique<HttpServer>(PrivateTag{}, io, std::move(acceptor), limits, std::move(handler));
}

HttpServer::HttpServer(PrivateTag, asio::io_context& io, tcp::acceptor acceptor, HttpLimits limits,
                       std::shared_ptr<HttpHandler> handler)
    : io_(io),
      acceptor_(std::move(acceptor)),
      limits_(limits),
      handler_(std::move(handler)),
      mailbox_(std::make_shared<IoMailbox>(io.get_executor())),
      port_(acceptor_.local_endpoint().port()),
      accept_pause_(io) {}

HttpServer::~HttpServer() {
  mailbox_->close();
  error_code ignored;
  acceptor_.close(ignored);
  accept_pause_.cancel();
  for (const auto& session : sessions_) session->close();
  sessions_.clear();
}

void HttpServer::start() {
  asio::post(io_, [this] { accept(); });
}

void HttpServer::stop() {
  if (stopped_.exchange(true)) return;
  mailbox_->post([this] {
    error_code ignored;
    acceptor_.close(ignored);
    const auto sessions = sessions_;
    for (const auto& session : sessions) {
      if (!session->busy()) session->close();
    }
  });
}

void HttpServer::accept() {
  if (const auto wait = wait_for_unproven_room(); wait.count() > 0) {
    // The new connection waits in the listen queue, where a caller's request is already on its way.
    accept_pause_.expires_after(wait);
    accept_pause_.async_wait([this](error_code wait_ec) {
      if (wait_ec == asio::error::operation_aborted) return;
      accept();
    });
    return;
  }
  acceptor_.async_accept([this](error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
        ec == boost::system::errc::too_many_files_open_in_system) {
      // Out of descriptors: re-arming at once would spin; the connection waits in the queue.
      accept_pause_.expires_after(kAcceptBackOff);
      accept_pause_.async_wait([this](error_code wait_ec) {
        if (wait_ec == asio::error::operation_aborted) return;
        accept();
      });
      return;
    }
    if (!ec) {
      error_code peer_error;
      const auto remote = socket.remote_endpoint(peer_error);
      const std::size_t cap = limits_.max_connections_per_peer;
      if (!peer_error && cap != 0) {
        const auto held = per_peer_.find(remote.address());
        if (held != per_peer_.end() && held->second >= cap) close_idle_connection_of(remote.address());
      }
      std::size_t& count = per_peer_[remote.address()];
      if (peer_error || (cap != 0 && count >= cap)) {
        if (count == 0) per_peer_.erase(remote.address());
        error_code ignored;
        socket.close(ignored);
      } else {
        ++count;
        socket.set_option(tcp::no_delay(true), peer_error);
        make_room_for_unproven();
        auto session = std::make_shared<HttpSession>(*this, std::move(socket), remote.address());
        sessions_.insert(session);
        ++unproven_count_;
        open_.fetch_add(1);
        session->start();
      }
    }
    accept();
  });
}

void HttpServer::forget(const std::shared_ptr<HttpSession>& session) {
  if (sessions_.erase(session) == 0) return;
  release_peer(session->peer());
  open_.fetch_sub(1);
}

// The longest-idle unproven connection goes, not merely the oldest: under churn the oldest may
// be a caller still sending its header, while the idle ones keep coming back. None goes before
// its grace (accepting waits for it), so one that is reopened at once cannot push out the newest.
void HttpServer::make_room_for_unproven() {
  if (limits_.max_unproven_connections == 0) return;
  while (unproven_count_ >= limits_.max_unproven_connections) {
    const auto longest_idle = unproven_to_evict();
    if (!longest_idle) return;
    longest_idle->evict();
  }
}

std::shared_ptr<HttpSession> HttpServer::unproven_to_evict() const {
  const auto graced = std::chrono::steady_clock::now() - limits_.unproven_grace;
  std::shared_ptr<HttpSession> longest_idle;
  for (const auto& session : sessions_) {
    if (!session->unproven() || session->accepted_at() > graced) continue;
    if (!longest_idle || session->last_heard() < longest_idle->last_heard()) longest_idle = session;
  }
  return longest_idle;
}

std::chrono::milliseconds HttpServer::wait_for_unproven_room() const {
  if (limits_.max_unproven_connections == 0 || unproven_count_ < limits_.max_unproven_connections) return {};
  if (unproven_to_evict()) return {};
  // Looked at again soon: a connection that proves itself or closes makes room before any grace ends.
  constexpr std::chrono::milliseconds kLookAgain{10};
  return std::min(kLookAgain, limits_.unproven_grace);
}

bool HttpServer::close_idle_connection_of(const asio::ip::address& peer) {
  std::shared_ptr<HttpSession> longest_idle;
  for (const auto& session : sessions_) {
    if (session->peer() != peer || !session->idle_between_requests()) continue;
    if (!longest_idle || session->idle_since() < longest_idle->idle_since()) longest_idle = session;
  }
  if (!longest_idle) return false;
  longest_idle->close_idle();  // forgets it, which gives its place back to the peer
  return true;
}

std::shared_ptr<void> HttpServer::claim_body_bytes(std::uint64_t bytes) {
  const std::uint64_t cap = limits_.max_body_bytes_in_flight;
  auto& in_flight = *bodies_in_flight_;
  if (cap != 0 && (bytes > cap || in_flight.load() > cap - bytes)) return nullptr;
  in_flight += bytes;
  return std::shared_ptr<void>(bodies_in_flight_.get(), [ledger = bodies_in_flight_, bytes](void*) { *ledger -= bytes; });
}

std::uint64_t HttpServer::body_bytes_in_flight() const { return bodies_in_flight_->load(); }

void HttpServer::release_peer(const asio::ip::address& peer) {
  auto it = per_peer_.find(peer);
  if (it != per_peer_.end() && --it->second == 0) per_peer_.erase(it);
}

http::message_generator HttpHandler::busy(const IncomingHead& head) {
  auto answer = http_answer(head, 503, {}, {});
  answer.keep_alive(false);
  return answer;
}

bool wants_keep_alive(const IncomingHead& head) {
  http::token_list connection{head[http::field::connection]};
  return head.version() >= 11 ? !connection.exists("close") : connection.exists("keep-alive");
}

http::response<http::string_body> http_answer(const IncomingHead& head, unsigned status, std::string body,
                                              std::string_view type) {
  http::response<http::string_body> answer{static_cast<http::status>(status), head.version()};
  answer.keep_alive(wants_keep_alive(head));
  if (!type.empty()) answer.set(http::field::content_type, type);
  answer.body() = std::move(body);
  answer.prepare_payload();
  return answer;
}

}  // namespace tamrix::net
