#include "app/loopback_host.h"

#include <boost/beast/websocket.hpp>

#include <charconv>
#include <chrono>
#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "app/call_sequencer.h"
#include "app/launch_settings.h"
#include "app/page_frame.h"
#include "app/shell_internals.h"
#include "base/json_depth.h"
#include "base/unicode_text.h"
#include "net/http_server.h"

namespace tamrix::app {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using error_code = boost::system::error_code;
using net::IncomingRequest;
using net::IncomingHead;

constexpr const char* kLoopbackAddress = "127.0.0.1";
constexpr const char* kJson = "application/json";
constexpr std::string_view kIpcPrefix = "/ipc/";
constexpr std::size_t kMaxUnprovenConnections = 256;
// Page channels remembered at once; a page names a new one at each load.
constexpr std::size_t kMaxRememberedChannels = 1024;
constexpr std::string_view kSocketPath = "/__shell/ws";
constexpr std::string_view kEventsPath = "/__shell/events";
// Commands carry whole batches and logos; nothing legitimate comes near this.
constexpr std::uint64_t kMaxBody = 64u * 1024u * 1024u;
// No other request of the page carries a body worth the name.
constexpr std::uint64_t kMaxOtherBody = 64u * 1024u;
// A call this large is decoded and run off the io thread, so a few megabytes of arguments never
// hold the other callers; the same session's later calls wait for it, keeping their order.
constexpr std::size_t kLargeCall = 256 * 1024;
constexpr std::size_t kLargeCallThreads = 2;
// The database has one connection; more threads only let calls wait for it (and for another
// session's transaction) without holding those that need no database.
constexpr std::size_t kDatabaseLaneThreads = 4;
// Database calls whose answer may grow past their arguments (reads) run on a lane of their own,
// so a count or a write never waits in line behind other pages' large answers being built.
constexpr std::size_t kReadingLaneThreads = 2;
// Answers one page session (or one page socket) may owe before the host takes no more of its
// calls (and runs no more of its session's queued calls) until the page reads them, and refuses
// its further large answers as busy.
constexpr std::size_t kMaxUnsentAnswerBytes = 128u * 1024u * 1024u;
// The same across every answer built and not yet written out, of page sockets and POST /ipc alike,
// so memory stays bounded however many sockets connect. Past it a session owing much is asked for
// no more, while the pages that owe little go on: see answer_room.
constexpr std::size_t kMaxUnsentAnswerBytesInAll = 256u * 1024u * 1024u;
// Past the bound in all, a page owing less than this (one that reads its answers owes at most the
// one on its way) still gets answers up to it, from a reserve kept above the bound for such pages.
constexpr std::size_t kLightPageOwes = 4u * 1024u * 1024u;
constexpr std::size_t kRoomKeptForLightPages = 64u * 1024u * 1024u;
// What a page owing nothing may always be answered: a row, a count, a setting.
constexpr std::size_t kSmallAnswer = 64u * 1024u;
// Room for an answer of any size.
constexpr std::size_t kAnyAnswer = std::numeric_limits<std::size_t>::max();

// The largest answer a session owing `owed` may be given while `owed_in_all` is owed over every
// session; 0 refuses its large answers (and pauses its socket). The bound is shared so that one
// page's unread answers never refuse another page's reads: a session that owes its share gets
// nothing more, others go on while the sum is under its bound; past it only pages that owe little
// are served, from the reserve above it, and a page owing nothing always gets a small answer.
// Each session then holds at most kSmallAnswer beyond bound and reserve, less than its
// connection's own buffers, so many sockets cannot add up to much.
std::size_t answer_room(std::size_t owed, std::size_t owed_in_all) {
  if (owed >= kMaxUnsentAnswerBytes) return 0;
  if (owed_in_all < kMaxUnsentAnswerBytesInAll) return kAnyAnswer;
  if (owed < kLightPageOwes && owed_in_all < kMaxUnsentAnswerBytesInAll + kRoomKeptForLightPages) {
    return kLightPageOwes - owed;
  }
  return owed == 0 ? kSmallAnswer : 0;
}

// A quiet event stream sends a comment this often, so a page that has gone is noticed.
constexpr std::chrono::seconds kStreamKeepAlive{15};
// How long a stopping host lets answers that are on their way go out.
constexpr std::chrono::seconds kStopWait{2};

int status_for(InvokeOutcome outcome) {
  switch (outcome) {
    case InvokeOutcome::Resolved:
      return 200;
    case InvokeOutcome::NotFound:
      return 404;
    case InvokeOutcome::InvalidArguments:
      return 400;
    case InvokeOutcome::Rejected:
    case InvokeOutcome::MissingState:
      return 500;
  }
  return 500;
}

std::string_view view(beast::string_view text) { return std::string_view(text.data(), text.size()); }

// The value of a header sent exactly once.
std::optional<std::string_view> single_header(const IncomingHead& head, std::string_view name) {
  if (head.count(name) != 1) return std::nullopt;
  return view(head[name]);
}

// The value of cookie `name` in the Cookie headers ("a=1; b=2").
std::optional<std::string> cookie_value(const IncomingHead& head, const std::string& name) {
  const auto [first, last] = head.equal_range(http::field::cookie);
  for (auto it = first; it != last; ++it) {
    const std::string_view line = view(it->value());
    std::size_t start = 0;
    while (start < line.size()) {
      std::size_t end = line.find(';', start);
      if (end == std::string_view::npos) end = line.size();
      std::string_view pair = line.substr(start, end - start);
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
        return std::string(pair.substr(name.size() + 1));
      }
      start = end + 1;
    }
  }
  return std::nullopt;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" escapes decoded (and "+" as a blank in a query); a broken escape stays as written.
std::string percent_decode(std::string_view text, bool plus_is_blank) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (plus_is_blank && text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string path_of(const IncomingHead& head) {
  const std::string_view target = view(head.target());
  return percent_decode(target.substr(0, target.find('?')), false);
}

// Every value of query parameter `name`.
std::vector<std::string> query_values(const IncomingHead& head, std::string_view name) {
  const std::string_view target = view(head.target());
  const std::size_t mark = target.find('?');
  std::vector<std::string> values;
  if (mark == std::string_view::npos) return values;
  std::string_view query = target.substr(mark + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (percent_decode(pair.substr(0, eq), true) == name) {
      values.push_back(eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return values;
}

std::optional<std::uint64_t> parse_seq(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || value == 0) return std::nullopt;
  return value;
}

bool plain_channel(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) {
      return false;
    }
  }
  return true;
}

template <class Body>
void add_common_headers(http::response<Body>& response) {
  response.set("X-Content-Type-Options", "nosniff");
  response.set("Referrer-Policy", "no-referrer");
  if (response.find(http::field::cache_control) == response.end()) response.set(http::field::cache_control, "no-store");
}

http::response<http::string_body> json_answer(const IncomingHead& head, int status, std::string json) {
  auto answer = net::http_answer(head, static_cast<unsigned>(status), std::move(json), kJson);
  add_common_headers(answer);
  return answer;
}

http::response<http::string_body> json_text_answer(const IncomingHead& head, int status, const std::string& text) {
  return json_answer(head, status, nlohmann::json(text).dump());
}

// Bytes that live as long as the host, sent as they are.
http::response<http::span_body<const char>> bytes_answer(const IncomingHead& head, std::span<const char> bytes,
                                                         std::string_view type) {
  http::response<http::span_body<const char>> answer{http::status::ok, head.version()};
  answer.keep_alive(net::wants_keep_alive(head));
  answer.set(http::field::content_type, type);
  answer.body() = http::span_body<const char>::value_type(bytes.data(), bytes.size());
  answer.prepare_payload();
  return answer;
}

// Answer bytes built and not yet written out, in all and by session, over every page socket and
// POST /ipc connection, with the room large calls hold for their answers while they run. Any thread.
class AnswerLedger {
 public:
  std::size_t owed() const {
    std::lock_guard lock(mutex_);
    return in_all_;
  }
  // The largest answer `session` may be given now: see answer_room.
  std::size_t room_for(std::string_view session) const {
    std::lock_guard lock(mutex_);
    return answer_room(owed_locked(session), in_all_);
  }
  void add(const std::string& session, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    add_locked(session, bytes);
  }
  void remove(const std::string& session, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    in_all_ -= bytes;
    const auto found = by_session_.find(session);
    if (found == by_session_.end()) return;
    found->second -= std::min(found->second, bytes);
    if (found->second == 0) by_session_.erase(found);
  }
  // Adds `bytes` only while the session may be given an answer of any size and they fit under the
  // bound in all with what is owed already: a call this large is no light page's read.
  bool add_within_bound(const std::string& session, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    if (answer_room(owed_locked(session), in_all_) != kAnyAnswer || bytes > kMaxUnsentAnswerBytesInAll - in_all_) {
      return false;
    }
    add_locked(session, bytes);
    return true;
  }

 private:
  std::size_t owed_locked(std::string_view session) const {
    const auto found = by_session_.find(session);
    return found == by_session_.end() ? 0 : found->second;
  }
  void add_locked(const std::string& session, std::size_t bytes) {
    in_all_ += bytes;
    by_session_[session] += bytes;
  }

  mutable std::mutex mutex_;
  std::size_t in_all_ = 0;
  std::map<std::string, std::size_t, std::less<>> by_session_;
};

// Bytes counted in the ledger, for one session, for as long as this lives.
class AnswerCharge {
 public:
  AnswerCharge() = default;
  AnswerCharge(std::shared_ptr<AnswerLedger> ledger, std::string session, std::size_t bytes)
      : ledger_(std::move(ledger)), session_(std::move(session)), bytes_(bytes) {
    ledger_->add(session_, bytes_);
  }
  // Room taken only if it fits (AnswerLedger::add_within_bound); empty (false) otherwise.
  static AnswerCharge within_bound(std::shared_ptr<AnswerLedger> ledger, const std::string& session,
                                   std::size_t bytes) {
    AnswerCharge charge;
    if (!ledger->add_within_bound(session, bytes)) return charge;
    charge.ledger_ = std::move(ledger);
    charge.session_ = session;
    charge.bytes_ = bytes;
    return charge;
  }
  AnswerCharge(AnswerCharge&& other) noexcept
      : ledger_(std::move(other.ledger_)),
        session_(std::move(other.session_)),
        bytes_(std::exchange(other.bytes_, 0)) {}
  AnswerCharge& operator=(AnswerCharge&& other) noexcept {
    if (this != &other) {
      release();
      ledger_ = std::move(other.ledger_);
      session_ = std::move(other.session_);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  AnswerCharge(const AnswerCharge&) = delete;
  AnswerCharge& operator=(const AnswerCharge&) = delete;
  ~AnswerCharge() { release(); }

  explicit operator bool() const { return ledger_ != nullptr; }
  void release() {
    if (ledger_) ledger_->remove(session_, bytes_);
    ledger_.reset();
    bytes_ = 0;
  }

 private:
  std::shared_ptr<AnswerLedger> ledger_;
  std::string session_;
  std::size_t bytes_ = 0;
};

// The largest answer a call may be given, set when it is let in. A page owing nothing is let in
// past the bound before its answer's size is known; an answer larger than its room is answered
// with the busy refusal instead, so it is never kept. Any thread.
using AnswerLimit = std::shared_ptr<std::atomic<std::size_t>>;

AnswerLimit any_answer() { return std::make_shared<std::atomic<std::size_t>>(kAnyAnswer); }

InvokeAnswer within_limit(InvokeAnswer answer, const AnswerLimit& limit) {
  if (answer.json.size() <= limit->load()) return answer;
  return {InvokeOutcome::Rejected, nlohmann::json(kAnswersBusyText).dump()};
}

// One frame of a page socket, kept in its parts so an answer's JSON is never copied to frame it.
struct SocketFrame {
  std::string head;
  std::string body;
  std::string tail;
  AnswerCharge charge;

  std::size_t size() const { return head.size() + body.size() + tail.size(); }
};

// A connection the host took over from the HTTP layer (an event stream or a page socket).
class HostStream {
 public:
  virtual ~HostStream() = default;
  virtual void close() = 0;
};

}  // namespace

struct LoopbackHost::Impl final : net::HttpHandler {
  HostOptions options;
  std::uint16_t port = 0;
  std::string origin;
  std::string host_header;
  std::string cookie_name;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running{io.get_executor()};
  std::unique_ptr<net::HttpServer> server;
  std::shared_ptr<net::IoMailbox> mailbox;
  std::unique_ptr<CallSequencer> sequencer;
  std::set<std::shared_ptr<HostStream>> streams;  // io thread
  boost::asio::thread_pool large_calls{kLargeCallThreads};
  // Database work and large calls run here, never on the io thread, so a long statement holds
  // no other caller's print or answer.
  boost::asio::thread_pool database_lane{kDatabaseLaneThreads};
  boost::asio::thread_pool reading_lane{kReadingLaneThreads};
  // Every answer built and not yet written out, counted against kMaxUnsentAnswerBytesInAll.
  std::shared_ptr<AnswerLedger> ledger = std::make_shared<AnswerLedger>();
  std::thread serving;
  bool stopped = false;

  // One session's calls that wait for, or run on, the database lane, in the order sent. While a
  // session has any, its later calls queue behind them, whatever they are.
  struct QueuedCall {
    std::string command;
    std::string args;
    Responder respond;
    AnswerLimit limit;
    bool answer_may_grow = false;
    AnswerCharge room;  // a large call's room for its answer while it runs on the lane
    // Past this the call no longer waits for another session's transaction: the database refuses
    // it as busy.
    std::chrono::steady_clock::time_point deadline;
    // Set for the core's own work for the session (rolling back what it left open), not a call.
    std::function<void()> core_work;
  };
  struct SessionQueue {
    std::deque<QueuedCall> calls;
    bool running = false;  // its front call is on the lane
    bool held = false;     // its front call waits for another session's transaction to end
    bool unread = false;   // its next call waits for the page to read its answers
  };
  std::map<std::string, SessionQueue, std::less<>> queues;  // io thread: sessions with calls queued
  // Counts ended transactions, so a call found held just as one ended is tried again at once.
  std::atomic<std::uint64_t> transactions_ended{0};
  asio::steady_timer held_timer{io};
  asio::steady_timer idle_timer{io};
  bool idle_check_running = false;  // io thread
  std::map<std::string, int, std::less<>> open_sockets;  // page session -> its open sockets
  // Answer bytes written to a session's page sockets but not yet read by the page (io thread).
  std::map<std::string, std::size_t, std::less<>> unsent_bytes;
  // Whether a socket or session that owes `owed` bytes of answers may be asked for more work.
  bool owes_too_much(std::size_t owed) const { return answer_room(owed, ledger->owed()) == 0; }
  // Whether a session's call may run now, given what it and every session owe: see answer_room.
  // A large call's room is kept in `room` while it runs, the room its answer may take in `limit`;
  // a call refused runs nothing. Any thread.
  bool room_for_answer(const std::string& session, std::string_view args, bool answer_may_grow, AnswerCharge& room,
                       const AnswerLimit& limit) const;

  std::shared_ptr<core::Database> database() const { return options.database ? options.database() : nullptr; }
  // Every call of the page or a script goes through here, on the io thread.
  // `limit` is the one its responder answers within.
  void run_call(const std::string& session, std::string command, std::string args, Responder respond,
                AnswerLimit limit);
  // Runs a call on the io thread now, or refuses it as busy when its answer finds no room.
  void run_here(const std::string& session, std::string_view command, std::string_view args, bool answer_may_grow,
                const Responder& respond, const AnswerLimit& limit);
  void queue_core_work(const std::string& session, std::function<void()> work);
  // Starts the session's next queued calls: those needing no lane at once, the next lane call on
  // the lane. io thread.
  void pump(const std::string& session);
  void lane_done(const std::string& session, std::shared_ptr<QueuedCall> held_call, std::uint64_t ended_before);
  void release_held_calls();
  void arm_held_timer();
  bool answers_backed_up(const std::string& session) const;
  void answers_sent(const std::string& session, std::size_t bytes);
  void watch_idle_transaction();
  void socket_opened(const std::string& session);
  void page_seen(const std::string& session);
  // Page channels that made a call, with when each last did (io thread). A channel is forgotten
  // when its last socket closes; past kMaxRememberedChannels the quietest without a socket go.
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> seen_sessions;
  void forget_quiet_channels();
  void socket_closed(const std::string& session);

  bool request_allowed(const IncomingHead& head, std::string_view path) const;
  void admit(const IncomingHead& head, std::optional<std::uint64_t> content_length, const Decide& decide) override;
  void handle(IncomingRequest request, std::shared_ptr<net::HttpExchange> exchange) override;
  http::message_generator too_large(const IncomingHead& head) override {
    auto answer = json_text_answer(head, 413, "Request body too large");
    answer.keep_alive(false);
    return answer;
  }
  http::message_generator busy(const IncomingHead& head) override {
    auto answer = json_text_answer(head, 503, "Core busy: too many request bodies are arriving at once; try again in a moment");
    answer.keep_alive(false);
    return answer;
  }

  void serve_ipc(IncomingRequest request, const std::string& path, std::shared_ptr<net::HttpExchange> exchange);
  void serve_file(const IncomingRequest& request, const std::string& path, net::HttpExchange& exchange);
  void open_event_stream(const IncomingRequest& request, net::HttpExchange& exchange);
  void open_page_socket(IncomingRequest request, const std::string& session, net::HttpExchange& exchange);
  void forget(const std::shared_ptr<HostStream>& stream) { streams.erase(stream); }
};

namespace {

// GET /__shell/events: the core's events as a server-sent event stream, one chunk a message.
class EventStreamSession final : public HostStream, public std::enable_shared_from_this<EventStreamSession> {
 public:
  EventStreamSession(LoopbackHost::Impl& host, beast::tcp_stream stream)
      : host_(host), stream_(std::move(stream)), keep_alive_(stream_.get_executor()) {}

  void start(unsigned version, const std::shared_ptr<EventStreams>& events) {
    std::string head = "HTTP/1." + std::to_string(version % 10) +
                       " 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                       "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n"
                       "Transfer-Encoding: chunked\r\n\r\n";
    send_raw(std::move(head));
    send_chunk("retry: 1000\n: open\n\n");
    std::weak_ptr<EventStreamSession> weak = shared_from_this();
    subscription_ = events->subscribe([weak, mailbox = host_.mailbox](const std::string& message) {
      mailbox->post([weak, message] {
        if (auto self = weak.lock()) self->send_chunk("data: " + message + "\n\n");
      });
    });
    watch_peer();
    tick();
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    subscription_.reset();
    keep_alive_.cancel();
    error_code ignored;
    stream_.socket().close(ignored);
  }

 private:
  void send_chunk(const std::string& text) {
    char size[20];
    const auto [end, error] = std::to_chars(size, size + sizeof(size), text.size(), 16);
    (void)error;
    send_raw(std::string(size, end) + "\r\n" + text + "\r\n");
  }

  void send_raw(std::string bytes) {
    if (closed_) return;
    out_.push_back(std::move(bytes));
    if (out_.size() == 1) write_next();
  }

  void write_next() {
    asio::async_write(stream_.socket(), asio::buffer(out_.front()),
                      [self = shared_from_this()](error_code ec, std::size_t) {
                        if (ec) return self->end();
                        self->out_.pop_front();
                        if (!self->out_.empty()) self->write_next();
                      });
  }

  // The page sends nothing on this connection: a read ends only when it goes.
  void watch_peer() {
    stream_.socket().async_read_some(asio::buffer(scratch_), [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->end();
      self->watch_peer();
    });
  }

  void tick() {
    keep_alive_.expires_after(kStreamKeepAlive);
    keep_alive_.async_wait([self = shared_from_this()](error_code ec) {
      if (ec || self->closed_) return;
      self->send_chunk(": keep-alive\n\n");
      self->tick();
    });
  }

  void end() {
    if (closed_) return;
    close();
    host_.forget(shared_from_this());
  }

  LoopbackHost::Impl& host_;
  beast::tcp_stream stream_;
  asio::steady_timer keep_alive_;
  std::shared_ptr<EventStreams::Subscription> subscription_;
  std::deque<std::string> out_;
  std::array<char, 512> scratch_{};
  bool closed_ = false;
};

// GET /__shell/ws: the page's one socket. Calls are read one at a time and each is handed to the
// router before the next is read, so calls start in the order sent; a synchronous command
// answers right there on the io thread, a task command when its task is done.
class PageSocket final : public HostStream, public std::enable_shared_from_this<PageSocket> {
 public:
  PageSocket(LoopbackHost::Impl& host, beast::tcp_stream stream, std::string session)
      : host_(host), socket_(std::move(stream)), session_(std::move(session)) {}

  void start(IncomingRequest request) {
    socket_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    socket_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
      response.set("X-Content-Type-Options", "nosniff");
      response.set("Referrer-Policy", "no-referrer");
    }));
    socket_.read_message_max(kMaxBody);
    socket_.auto_fragment(false);
    std::weak_ptr<PageSocket> weak = shared_from_this();
    socket_.control_callback([weak](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::close) return;
      if (auto self = weak.lock()) self->page_said_close();
    });
    socket_.async_accept(request, [self = shared_from_this()](error_code ec) {
      if (ec) return self->end();
      self->accepted_ = true;
      self->host_.socket_opened(self->session_);
      self->subscribe();
      self->read();
    });
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    subscription_.reset();
    // What was never sent is no longer owed. The frame being written keeps its bytes until the
    // write ends; the rest go now.
    host_.answers_sent(session_, std::exchange(unsent_, 0));
    for (SocketFrame& frame : out_) frame.charge.release();
    if (out_.size() > 1) out_.erase(out_.begin() + 1, out_.end());
    error_code ignored;
    beast::get_lowest_layer(socket_).socket().close(ignored);
  }

 private:
  // The page has closed its socket: nothing more is sent to it. With nothing being written the
  // closing handshake ends as usual; a frame being written would hold it (and what is queued
  // behind it) until the page reads it, which it will not, so the connection ends now instead
  // of when the page drops it, and what it was owed is given back at once.
  void page_said_close() {
    page_closing_ = true;
    if (out_.empty()) return;
    // Not from within the read that is handling the close frame.
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->end(); });
  }

  void subscribe() {
    std::weak_ptr<PageSocket> weak = shared_from_this();
    subscription_ = host_.options.events->subscribe([weak, mailbox = host_.mailbox](const std::string& message) {
      mailbox->post([weak, message] {
        auto self = weak.lock();
        if (!self) return;
        SocketFrame frame;
        frame.head = message;
        frame.charge = AnswerCharge(self->host_.ledger, self->session_, frame.size());
        self->send(std::move(frame));
      });
    });
  }

  // A frame is always being read, even while the calls are paused (one is kept aside then), so a
  // close frame or a dropped connection is seen at once.
  void read() {
    reading_ = true;
    socket_.async_read(in_, [self = shared_from_this()](error_code ec, std::size_t) {
      self->reading_ = false;
      if (ec) return self->end();
      std::string text = beast::buffers_to_string(self->in_.data());
      self->in_.consume(self->in_.size());
      if (self->reading_paused_) {
        self->kept_aside_ = std::move(text);
        return;
      }
      self->take(std::move(text));
    });
  }

  void take(std::string text) {
    if (text.size() >= kLargeCall) return decode_elsewhere(std::move(text));
    call(decode_page_frame(text));
    read_on();
  }

  // The next call is taken only while the page reads its answers: past its room for them, the
  // next frame read is kept aside until the writes bring the socket back under it.
  void read_on() {
    if (closed_) return;
    reading_paused_ = host_.owes_too_much(unsent_);
    if (!reading_) read();
  }

  // The next frame is read only once this one is decoded and handed on, so calls still start in
  // the order sent.
  void decode_elsewhere(std::string text) {
    std::weak_ptr<PageSocket> weak = shared_from_this();
    boost::asio::post(host_.large_calls, [weak, mailbox = host_.mailbox, text = std::move(text)]() mutable {
      auto decoded = decode_page_frame(text);
      text = std::string();
      mailbox->post([weak, decoded = std::move(decoded)]() mutable {
        auto self = weak.lock();
        if (!self || self->closed_) return;
        self->call(std::move(decoded));
        self->read_on();
      });
    });
  }

  void call(Expected<PageCall, std::string> decoded) {
    if (!decoded) {
      SocketFrame frame;
      frame.head = std::move(decoded.error());
      frame.charge = AnswerCharge(host_.ledger, session_, frame.size());
      return send(std::move(frame));
    }
    PageCall page_call = std::move(*decoded);
    const std::string& id_text = page_call.id_text;

    std::weak_ptr<PageSocket> weak = shared_from_this();
    AnswerLimit limit = any_answer();
    Responder respond([weak, mailbox = host_.mailbox, ledger = host_.ledger, session = session_, limit,
                       id_text](InvokeAnswer answer) {
      answer = within_limit(std::move(answer), limit);
      SocketFrame frame;
      frame.head = R"({"id":)" + id_text + (answer.resolved() ? R"(,"ok":)" : R"(,"error":)");
      frame.body = std::move(answer.json);
      frame.tail = answer.resolved() ? "}" : R"(,"status":)" + std::to_string(status_for(answer.outcome)) + "}";
      // Counted from now, while it waits for the io thread, until it has been written out.
      frame.charge = AnswerCharge(ledger, session, frame.size());
      mailbox->dispatch([weak, frame = std::move(frame)]() mutable {
        if (auto self = weak.lock()) self->send(std::move(frame));
      });
    });
    host_.run_call(session_, std::move(page_call.command), std::move(page_call.args_text), respond,
                   std::move(limit));
  }

  void send(SocketFrame frame) {
    // A page that has closed its socket reads nothing more: the frame and its charge go now.
    if (closed_ || page_closing_) return;
    unsent_ += frame.size();
    host_.unsent_bytes[session_] += frame.size();
    out_.push_back(std::move(frame));
    if (out_.size() == 1) write_next();
  }

  void write_next() {
    socket_.text(true);
    const SocketFrame& frame = out_.front();
    const std::array<asio::const_buffer, 3> parts{asio::buffer(frame.head), asio::buffer(frame.body),
                                                  asio::buffer(frame.tail)};
    socket_.async_write(parts, [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->end();
      if (self->closed_) return;
      const std::size_t sent = self->out_.front().size();
      self->out_.pop_front();
      self->unsent_ -= sent;
      self->host_.answers_sent(self->session_, sent);
      if (!self->out_.empty()) self->write_next();
      if (self->reading_paused_ && !self->host_.owes_too_much(self->unsent_)) {
        self->reading_paused_ = false;
        if (auto kept = std::exchange(self->kept_aside_, std::nullopt)) {
          self->take(std::move(*kept));
        } else if (!self->reading_) {
          self->read();
        }
      }
    });
  }

  void end() {
    if (closed_) return;
    close();
    // Whatever the page left open is rolled back before the next call is served.
    if (accepted_) host_.socket_closed(session_);
    host_.forget(shared_from_this());
  }

  LoopbackHost::Impl& host_;
  websocket::stream<beast::tcp_stream> socket_;
  std::string session_;
  bool accepted_ = false;
  beast::flat_buffer in_;
  std::deque<SocketFrame> out_;
  std::size_t unsent_ = 0;  // bytes in out_
  bool reading_ = false;         // a frame is being read
  bool reading_paused_ = false;  // calls wait for the page to read its answers
  std::optional<std::string> kept_aside_;  // the frame read while paused
  bool page_closing_ = false;              // the page sent its close frame
  std::shared_ptr<EventStreams::Subscription> subscription_;
  bool closed_ = false;
};

}  // namespace

bool LoopbackHost::Impl::request_allowed(const IncomingHead& head, std::string_view path) const {
  // DNS rebinding and requests meant for another server: the Host must be ours exactly.
  const auto host = single_header(head, "Host");
  if (!host || *host != host_header) return false;
  // Pages of other origins, including other ports of this machine.
  if (head.count(http::field::origin) != 0) {
    const auto given = single_header(head, "Origin");
    if (!given || *given != origin) return false;
  }
  // Scripts and images that another page embeds send no Origin; the browser still says where
  // the request comes from.
  if (head.count("Sec-Fetch-Site") != 0) {
    const auto site = single_header(head, "Sec-Fetch-Site");
    if (!site || (*site != "same-origin" && *site != "none")) return false;
  }
  if (path == kLaunchPath) return true;  // it checks its own token
  if (head.count(kTokenHeader) != 0) {
    const auto given = single_header(head, kTokenHeader);
    return given && same_token(options.token, *given);
  }
  const auto cookie = cookie_value(head, cookie_name);
  return cookie && same_token(options.token, *cookie);
}

void LoopbackHost::Impl::admit(const IncomingHead& head, std::optional<std::uint64_t>, const Decide& decide) {
  const std::string path = path_of(head);
  if (!request_allowed(head, path)) {
    auto refusal = json_text_answer(head, 403, "Forbidden");
    refusal.keep_alive(false);
    return decide(net::HttpAdmission{http::message_generator(std::move(refusal)), 0, nullptr});
  }
  const bool ipc = head.method() == http::verb::post && path.starts_with(kIpcPrefix);
  decide(net::HttpAdmission{std::nullopt, ipc ? kMaxBody : kMaxOtherBody, nullptr});
}

void LoopbackHost::Impl::handle(IncomingRequest request, std::shared_ptr<net::HttpExchange> exchange) {
  const std::string path = path_of(request.base());
  const http::verb method = request.method();
  if (method == http::verb::post && path.starts_with(kIpcPrefix)) {
    return serve_ipc(std::move(request), path, std::move(exchange));
  }
  if (method == http::verb::post && path == "/__shell/close") {
    if (options.request_close) options.request_close();
    return exchange->respond(json_answer(request.base(), 202, "null"));
  }
  if (method != http::verb::get && method != http::verb::head) {
    return exchange->respond(json_text_answer(request.base(), 404, "Not found"));
  }
  if (path == kLaunchPath) {
    const auto tokens = query_values(request.base(), "token");
    if (tokens.size() != 1 || !same_token(options.token, tokens.front())) {
      return exchange->respond(json_text_answer(request.base(), 403, "Forbidden"));
    }
    auto answer = net::http_answer(request.base(), 303, {}, {});
    answer.set(http::field::set_cookie, cookie_name + "=" + options.token + "; Path=/; HttpOnly; SameSite=Strict");
    answer.set(http::field::location, "/");
    add_common_headers(answer);
    return exchange->respond(std::move(answer));
  }
  if (path == "/__shell/internals.js") {
    const std::string& script = options.content.internals_script;
    auto answer = bytes_answer(request.base(), std::span<const char>(script.data(), script.size()),
                               "text/javascript; charset=utf-8");
    add_common_headers(answer);
    return exchange->respond(std::move(answer));
  }
  if (path == kSocketPath) {
    if (!websocket::is_upgrade(request)) {
      return exchange->respond(json_text_answer(request.base(), 426, "This address takes a WebSocket"));
    }
    // The page names its channel, so its socket and its POST /ipc calls are one session.
    static std::uint64_t unnamed_sockets = 0;
    const auto channels = query_values(request.base(), "channel");
    const std::string session = channels.size() == 1 && plain_channel(channels.front())
                                    ? channels.front()
                                    : "socket" + std::to_string(++unnamed_sockets);
    return open_page_socket(std::move(request), session, *exchange);
  }
  if (path == kEventsPath) return open_event_stream(request, *exchange);
  serve_file(request, path, *exchange);
}

void LoopbackHost::Impl::serve_ipc(IncomingRequest request, const std::string& path,
                                   std::shared_ptr<net::HttpExchange> exchange) {
  const IncomingHead& head = request.base();
  std::optional<std::uint64_t> seq;
  if (head.count(kSeqHeader) != 0) {
    const auto text = single_header(head, kSeqHeader);
    seq = text ? parse_seq(*text) : std::nullopt;
    if (!seq) {
      return exchange->respond(json_text_answer(head, 400, std::string(kSeqHeader) + " must be a positive whole number"));
    }
  }
  std::string channel = kScriptSession;
  if (head.count(kChannelHeader) != 0) {
    const auto text = single_header(head, kChannelHeader);
    if (!text || !plain_channel(*text)) {
      return exchange->respond(
          json_text_answer(head, 400, std::string(kChannelHeader) + " must be 1 to 64 letters or digits"));
    }
    channel = std::string(*text);
  }

  AnswerLimit limit = any_answer();
  Responder respond([exchange, head = IncomingHead(head), ledger = ledger, channel, limit](InvokeAnswer answer) {
    answer = within_limit(std::move(answer), limit);
    // Counted from now until the connection has written it out (or ended).
    auto charge = std::make_shared<AnswerCharge>(ledger, channel, answer.json.size());
    exchange->respond(json_answer(head, status_for(answer.outcome), std::move(answer.json)), std::move(charge));
  });
  std::string command = path.substr(kIpcPrefix.size());
  std::string args = request.body().empty() ? std::string("{}") : std::move(request.body());
  sequencer->submit(channel == kScriptSession ? std::string() : channel, seq,
                    [this, channel, command = std::move(command), args = std::move(args), respond = std::move(respond),
                     limit = std::move(limit)]() mutable {
                      run_call(channel, std::move(command), std::move(args), std::move(respond), std::move(limit));
                    });
}

namespace {

// The build names every file under /assets/ after a hash of its content, so a name never changes
// meaning: the page's code and fonts stay in the browser's cache across reloads and program starts
// instead of being fetched again at each screen's first opening. Other files (index.html, the icon)
// keep their names across versions and are asked for again each time.
constexpr std::string_view kHashedFilesFolder = "/assets/";
constexpr std::string_view kHashedFileCaching = "public, max-age=31536000, immutable";

std::string_view caching_for(std::string_view path) {
  return path.starts_with(kHashedFilesFolder) ? kHashedFileCaching : std::string_view("no-cache");
}

}  // namespace

void LoopbackHost::Impl::serve_file(const IncomingRequest& request, const std::string& path, net::HttpExchange& exchange) {
  const IncomingHead& head = request.base();
  const auto& content = options.content;
  if ((path == "/" || path == "/index.html") && !content.index_html.empty()) {
    auto answer = bytes_answer(head, std::span<const char>(content.index_html.data(), content.index_html.size()),
                               content_type_for("/index.html"));
    answer.set("Content-Security-Policy", content.shell_policy);
    answer.set(http::field::cache_control, "no-cache");
    add_common_headers(answer);
    return exchange.respond(std::move(answer));
  }
  const EmbeddedFile* file = content.files ? content.files->find(path) : nullptr;
  if (file == nullptr) return exchange.respond(json_text_answer(head, 404, "Not found"));
  const std::string_view type = content_type_for(file->path);
  // The stored bytes go out as they are to a client that reads Brotli.
  if (view(head[http::field::accept_encoding]).find("br") != std::string_view::npos) {
    auto answer = bytes_answer(
        head, std::span<const char>(reinterpret_cast<const char*>(file->brotli.data()), file->brotli.size()), type);
    answer.set(http::field::content_encoding, "br");
    answer.set(http::field::vary, "Accept-Encoding");
    answer.set("Content-Security-Policy", content.shell_policy);
    answer.set(http::field::cache_control, caching_for(file->path));
    add_common_headers(answer);
    return exchange.respond(std::move(answer));
  }
  auto unpacked = unpack(*file);
  if (!unpacked) return exchange.respond(json_text_answer(head, 500, unpacked.error()));
  auto answer = net::http_answer(head, 200, std::move(*unpacked), type);
  answer.set(http::field::vary, "Accept-Encoding");
  answer.set("Content-Security-Policy", content.shell_policy);
  answer.set(http::field::cache_control, caching_for(file->path));
  add_common_headers(answer);
  exchange.respond(std::move(answer));
}

void LoopbackHost::Impl::open_event_stream(const IncomingRequest& request, net::HttpExchange& exchange) {
  auto stream = exchange.take_stream();
  if (!stream) return;
  auto session = std::make_shared<EventStreamSession>(*this, std::move(*stream));
  streams.insert(session);
  session->start(request.version(), options.events);
}

void LoopbackHost::Impl::open_page_socket(IncomingRequest request, const std::string& session_name,
                                          net::HttpExchange& exchange) {
  auto stream = exchange.take_stream();
  if (!stream) return;
  auto session = std::make_shared<PageSocket>(*this, std::move(*stream), session_name);
  streams.insert(session);
  session->start(std::move(request));
}

namespace {

// Synchronous database commands wait for the connection, and for another session's transaction,
// so they run on the database lane; a call this large is decoded and run there too. Task
// commands only start their task, and the rest need no database: they run on the io thread.
bool runs_on_lane(std::string_view command, std::string_view args) {
  return args.size() >= kLargeCall || (command.starts_with("db_") && !is_task_command(command));
}

bool waits_for_transactions(std::string_view command) {
  return command.starts_with("db_") && !is_task_command(command);
}

bool starts_with_word(std::string_view text, std::string_view upper_word) {
  if (text.size() < upper_word.size()) return false;
  for (std::size_t i = 0; i < upper_word.size(); ++i) {
    const char c = text[i];
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != upper_word[i]) return false;
  }
  return true;
}

// Whether a call's answer may grow past its arguments: rows, a stored value, a reply from the
// network. A raw statement answers rows only when the database runs it as a query (it begins
// with SELECT or WITH); any other answers a write's count. The rest answer a small value or
// what they were sent.
bool answer_may_grow(std::string_view command, std::string_view args) {
  static constexpr std::array<std::string_view, 4> kGrowing = {"db_query", "store_get", "net_request", "bot_request"};
  if (std::find(kGrowing.begin(), kGrowing.end(), command) != kGrowing.end()) return true;
  if (command != "db_execute_raw") return false;
  // Not read here; as a large call it holds room for an answer its own size anyway.
  if (args.size() >= kLargeCall) return true;
  // Arguments that cannot be read are refused by the router without running anything.
  if (!json_nesting_within(args, kMaxArgumentDepth)) return false;
  const auto parsed = nlohmann::json::parse(args, nullptr, false);
  if (!parsed.is_object()) return false;
  const auto sql = parsed.find("sql");
  if (sql == parsed.end() || !sql->is_string()) return false;
  const std::string_view text = trim_leading_unicode_whitespace(sql->get_ref<const std::string&>());
  return starts_with_word(text, "SELECT") || starts_with_word(text, "WITH");
}

}  // namespace

bool LoopbackHost::Impl::room_for_answer(const std::string& session, std::string_view args, bool answer_may_grow,
                                         AnswerCharge& room, const AnswerLimit& limit) const {
  if (args.size() >= kLargeCall) {
    // Its answer may be as large as what it was sent (a record answered as stored): that room is
    // taken before it runs, so a call refused has run nothing.
    room = AnswerCharge::within_bound(ledger, session, args.size());
    return static_cast<bool>(room);
  }
  // A count or a write answers small whoever owes what.
  if (!answer_may_grow) return true;
  const std::size_t room_left = ledger->room_for(session);
  limit->store(room_left);
  return room_left != 0;
}

void LoopbackHost::Impl::run_here(const std::string& session, std::string_view command, std::string_view args,
                                  bool answer_may_grow, const Responder& respond, const AnswerLimit& limit) {
  AnswerCharge room;
  if (!room_for_answer(session, args, answer_may_grow, room, limit)) return respond.reject(kAnswersBusyText);
  core::Database::CallerScope caller(session, false);
  options.invoke(command, args, respond);
}

void LoopbackHost::Impl::run_call(const std::string& session, std::string command, std::string args,
                                  Responder respond, AnswerLimit limit) {
  if (session != kScriptSession) page_seen(session);
  const bool grows = answer_may_grow(command, args);
  // Unnumbered script calls promise no order among themselves: only their lane calls queue.
  const bool behind_own = session != kScriptSession && queues.contains(session);
  if (!behind_own && !runs_on_lane(command, args)) return run_here(session, command, args, grows, respond, limit);
  queues[session].calls.push_back({std::move(command), std::move(args), std::move(respond), std::move(limit), grows, {},
                                   std::chrono::steady_clock::now() + core::kTransactionWait, {}});
  pump(session);
}

void LoopbackHost::Impl::pump(const std::string& session) {
  const auto found = queues.find(session);
  if (found == queues.end()) return;
  SessionQueue& queue = found->second;
  while (!queue.running && !queue.held && !queue.calls.empty()) {
    // A page that does not read its answers gets no more until it does.
    if (answers_backed_up(session)) {
      queue.unread = true;
      return;
    }
    QueuedCall& front = queue.calls.front();
    if (!runs_on_lane(front.command, front.args)) {
      QueuedCall call = std::move(front);
      queue.calls.pop_front();
      run_here(session, call.command, call.args, call.answer_may_grow, call.respond, call.limit);
      continue;
    }
    auto call = std::make_shared<QueuedCall>(std::move(front));
    queue.calls.pop_front();
    queue.running = true;
    const std::uint64_t ended_before = transactions_ended.load();
    auto& lane = call->answer_may_grow ? reading_lane : database_lane;
    boost::asio::post(lane, [this, session, call, ended_before] {
      // Refused before it asks for the connection, which a large answer being built may hold.
      if (!room_for_answer(session, call->args, call->answer_may_grow, call->room, call->limit)) {
        call->respond.reject(kAnswersBusyText);
        call->args = std::string();
        mailbox->post([this, session] { lane_done(session, nullptr, 0); });
        return;
      }
      const auto db = database();
      const bool waited_enough = std::chrono::steady_clock::now() >= call->deadline;
      // Held here, off the lane, so the owner's own next call always finds a thread.
      if (db && waits_for_transactions(call->command) && !waited_enough && db->transaction_held_by_other(session)) {
        call->room.release();
        mailbox->post([this, session, call, ended_before] { lane_done(session, call, ended_before); });
        return;
      }
      {
        // Past its wait a call runs all the same, and the database refuses it as busy at once.
        core::Database::CallerScope caller(session, !waited_enough);
        options.invoke(call->command, call->args, call->respond);
      }
      call->room.release();
      call->args = std::string();
      mailbox->post([this, session] { lane_done(session, nullptr, 0); });
    });
  }
  if (!queue.running && !queue.held && queue.calls.empty()) queues.erase(found);
}

void LoopbackHost::Impl::lane_done(const std::string& session, std::shared_ptr<QueuedCall> held_call,
                                   std::uint64_t ended_before) {
  const auto found = queues.find(session);
  if (found == queues.end()) return;
  found->second.running = false;
  if (held_call) {
    found->second.calls.push_front(std::move(*held_call));
    // A transaction that ended while the lane looked is not waited for again.
    found->second.held = transactions_ended.load() == ended_before;
    if (found->second.held) return arm_held_timer();
  }
  pump(session);
}

void LoopbackHost::Impl::release_held_calls() {
  std::vector<std::string> released;
  for (auto& [session, queue] : queues) {
    if (queue.held) {
      queue.held = false;
      released.push_back(session);
    }
  }
  for (const auto& session : released) pump(session);
  arm_held_timer();
}

void LoopbackHost::Impl::arm_held_timer() {
  std::optional<std::chrono::steady_clock::time_point> first;
  for (const auto& [session, queue] : queues) {
    if (queue.held && !queue.calls.empty()) {
      first = std::min(first.value_or(queue.calls.front().deadline), queue.calls.front().deadline);
    }
  }
  if (!first) {
    held_timer.cancel();
    return;
  }
  held_timer.expires_at(*first);
  held_timer.async_wait([this](error_code ec) {
    if (!ec) release_held_calls();
  });
}

bool LoopbackHost::Impl::answers_backed_up(const std::string& session) const {
  const auto found = unsent_bytes.find(session);
  return found != unsent_bytes.end() && owes_too_much(found->second);
}

void LoopbackHost::Impl::answers_sent(const std::string& session, std::size_t bytes) {
  const auto found = unsent_bytes.find(session);
  if (found == unsent_bytes.end()) return;
  const std::size_t taken = std::min(found->second, bytes);
  found->second -= taken;
  if (found->second == 0) unsent_bytes.erase(found);
  // Held by its own answers or, while the sum was past its bound, by everyone's: either way its
  // own answers going out are what lets it go on.
  const auto queue = queues.find(session);
  if (queue != queues.end() && queue->second.unread && !answers_backed_up(session)) {
    queue->second.unread = false;
    pump(session);
  }
}

void LoopbackHost::Impl::queue_core_work(const std::string& session, std::function<void()> work) {
  // On the lane, where waiting for the connection holds no caller; it starts before any call
  // handed to the lane after it. A read handed to the reading lane meanwhile finds the
  // transaction this ends still held by another session, and waits for it like any call.
  boost::asio::post(database_lane, [session, work = std::move(work)] {
    core::Database::CallerScope caller(session, true);
    work();
  });
}

void LoopbackHost::Impl::watch_idle_transaction() {
  idle_timer.expires_after(std::chrono::seconds(1));
  idle_timer.async_wait([this](error_code ec) {
    if (ec) return;
    if (!idle_check_running) {
      if (const auto db = database()) {
        idle_check_running = true;
        boost::asio::post(database_lane, [this, db] {
          (void)db->roll_back_idle_transaction(kIdleTransactionLimit);
          (void)db->roll_back_overlong_transaction(kTransactionLifeLimit);
          mailbox->post([this] { idle_check_running = false; });
        });
      }
    }
    watch_idle_transaction();
  });
}

void LoopbackHost::Impl::socket_opened(const std::string& session) {
  ++open_sockets[session];
  page_seen(session);
}

void LoopbackHost::Impl::page_seen(const std::string& session) {
  const auto now = std::chrono::steady_clock::now();
  if (const auto known = seen_sessions.find(session); known != seen_sessions.end()) {
    known->second = now;
    return;
  }
  seen_sessions.emplace(session, now);
  if (seen_sessions.size() > kMaxRememberedChannels) forget_quiet_channels();
  const auto db = database();
  if (!db) return;
  // The page names its channel "<tab>-<load>": a new load of the same tab is that page started
  // again (a reload), and what its previous load left open can never be ended by it.
  const auto tab_of = [](std::string_view channel) {
    const std::size_t dash = channel.find('-');
    return dash == std::string_view::npos ? std::string_view() : channel.substr(0, dash);
  };
  if (tab_of(session).empty()) return;
  queue_core_work(session, [db, session, tab_of] {
    const auto owner = db->transaction_owner();
    if (owner && *owner != session && tab_of(*owner) == tab_of(session)) {
      (void)db->end_session_transaction(*owner, "left open by a page that started again");
    }
  });
}

// Down to three quarters of the cap at once, so a stream of new names costs one sweep per
// quarter of the cap rather than one per name.
void LoopbackHost::Impl::forget_quiet_channels() {
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> quiet;
  for (const auto& [name, last_call] : seen_sessions) {
    if (!open_sockets.contains(name)) quiet.emplace_back(last_call, name);
  }
  std::sort(quiet.begin(), quiet.end());
  const std::size_t keep = kMaxRememberedChannels * 3 / 4;
  for (const auto& [last_call, name] : quiet) {
    if (seen_sessions.size() <= keep) break;
    seen_sessions.erase(name);
  }
}

void LoopbackHost::Impl::socket_closed(const std::string& session) {
  const auto found = open_sockets.find(session);
  if (found == open_sockets.end()) return;
  if (--found->second > 0) return;
  open_sockets.erase(found);
  seen_sessions.erase(session);
  if (const auto db = database()) {
    queue_core_work(session, [db, session] {
      (void)db->end_session_transaction(session, "left open by a page whose connection closed");
    });
  }
}

Expected<std::unique_ptr<LoopbackHost>, std::string> LoopbackHost::bind(HostOptions options) {
  auto impl = std::make_unique<Impl>();
  const std::uint16_t wanted = options.port;
  impl->options = std::move(options);
  // The host owns the server, which only borrows the handler.
  std::shared_ptr<net::HttpHandler> handler(std::shared_ptr<void>(), impl.get());
  net::HttpLimits limits;
  // Tokenless connections (a hostile local program holding sockets open) are capped, the one
  // silent for longest going first once it has had its grace, so they never use up the
  // descriptors the page's calls need nor push out a page that has just connected.
  limits.max_unproven_connections = kMaxUnprovenConnections;
  auto server = net::HttpServer::bind(impl->io, kLoopbackAddress, wanted, limits, std::move(handler));
  if (!server) {
    return fail("Cannot listen on " + std::string(kLoopbackAddress) + ":" + std::to_string(wanted) +
                " (is another program using it? TAMRIX_UI_PORT picks another port)");
  }
  impl->server = std::move(*server);
  impl->mailbox = impl->server->mailbox();
  impl->port = impl->server->port();
  impl->origin = "http://" + std::string(kLoopbackAddress) + ":" + std::to_string(impl->port);
  impl->host_header = std::string(kLoopbackAddress) + ":" + std::to_string(impl->port);
  // Cookies are shared by every port of a host; the port in the name keeps two copies apart.
  impl->cookie_name = "tamrix_launch_" + std::to_string(impl->port);
  // Numbered calls from POST /ipc reach the router on the io thread, in their order.
  impl->sequencer = std::make_unique<CallSequencer>([mailbox = impl->mailbox](CallSequencer::Job job) {
    mailbox->dispatch(std::move(job));
  });
  return std::make_unique<LoopbackHost>(std::move(impl));
}

LoopbackHost::LoopbackHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LoopbackHost::~LoopbackHost() { stop(); }

std::uint16_t LoopbackHost::port() const { return impl_->port; }

const std::string& LoopbackHost::origin() const { return impl_->origin; }

std::string LoopbackHost::launch_url() const {
  return impl_->origin + kLaunchPath + "?token=" + impl_->options.token;
}

void LoopbackHost::transaction_ended() {
  impl_->transactions_ended.fetch_add(1);
  impl_->mailbox->post([impl = impl_.get()] { impl->release_held_calls(); });
}

std::size_t LoopbackHost::remembered_channels_for_test() {
  auto counted = std::make_shared<std::promise<std::size_t>>();
  auto count = counted->get_future();
  impl_->mailbox->post([impl = impl_.get(), counted] {
    counted->set_value(std::max(impl->seen_sessions.size(), impl->sequencer->channels()));
  });
  return count.get();
}

std::size_t LoopbackHost::answer_bytes_owed_for_test() const { return impl_->ledger->owed(); }

void LoopbackHost::start() {
  if (impl_->serving.joinable() || impl_->stopped) return;
  impl_->server->start();
  impl_->mailbox->post([impl = impl_.get()] { impl->watch_idle_transaction(); });
  impl_->serving = std::thread([impl = impl_.get()] { impl->io.run(); });
}

void LoopbackHost::stop() {
  Impl& impl = *impl_;
  if (impl.stopped) return;
  impl.stopped = true;
  if (impl.options.events) impl.options.events->close();
  impl.server->stop();
  impl.mailbox->post([&impl] {
    const auto streams = impl.streams;
    for (const auto& stream : streams) stream->close();
    impl.streams.clear();
    impl.held_timer.cancel();
    impl.idle_timer.cancel();
    // Queued calls are answered as they go.
    impl.queues.clear();
  });
  // Held calls are dropped, and so are calls still arriving until the io thread ends; their
  // callers are answered as they go. The sequencer itself stays until then: the io thread
  // may be handing it a call this moment.
  impl.sequencer->stop();
  if (impl.serving.joinable()) {
    const auto deadline = std::chrono::steady_clock::now() + kStopWait;
    while (!impl.server->finished() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  impl.keep_running.reset();
  impl.io.stop();
  if (impl.serving.joinable()) impl.serving.join();
  impl.mailbox->close();
  // A large call still being decoded or a call still on the lane ends on its own; its answer
  // goes nowhere. The close has stopped the page's running statement already.
  impl.large_calls.join();
  impl.database_lane.join();
  impl.reading_lane.join();
  impl.streams.clear();
  impl.server.reset();
  impl.sequencer.reset();
}

}  // namespace tamrix::app
