// The server layer's bound on request bodies: a body is held only as it arrives, and the bodies
// in flight are bounded in sum, each one's share given back when its request ends.
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/http_server.h"

namespace tamrix::net {
namespace {

constexpr std::uint64_t kBound = 1024 * 1024;
constexpr std::uint64_t kAnnounced = 300 * 1000;

// Admits every body up to a few MiB and answers with how many bytes it got.
class CountingHandler final : public HttpHandler {
 public:
  void admit(const IncomingHead&, std::optional<std::uint64_t>, const Decide& decide) override {
    decide(HttpAdmission{std::nullopt, 4 * kBound, nullptr});
  }
  void handle(IncomingRequest request, std::shared_ptr<HttpExchange> exchange) override {
    exchange->respond(http_answer(request.base(), 200, std::to_string(request.body().size()), "text/plain"));
  }
  http::message_generator too_large(const IncomingHead& head) override { return http_answer(head, 413, {}, {}); }
};

class BodyBoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HttpLimits limits;
    limits.max_body_bytes_in_flight = kBound;
    auto bound = HttpServer::bind(io_, "127.0.0.1", 0, limits, std::make_shared<CountingHandler>());
    ASSERT_TRUE(bound) << bound.error();
    server_ = std::move(*bound);
    server_->start();
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    if (server_) server_->stop();
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
  }

  // A connection that has sent the header of a POST announcing `announced` bytes and `sent` of them.
  tcp::socket post(std::uint64_t announced, std::size_t sent) {
    tcp::socket socket(client_io_);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->port()));
    timeval wait{10, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    const std::string head = "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(announced) + "\r\n\r\n";
    asio::write(socket, asio::buffer(head + std::string(sent, 'b')));
    return socket;
  }

  // The whole answer on `socket`, up to the server's close or the answer's end.
  static std::string answer_of(tcp::socket& socket) {
    std::string got;
    std::array<char, 4096> piece{};
    for (;;) {
      boost::system::error_code ec;
      const std::size_t n = socket.read_some(asio::buffer(piece), ec);
      got.append(piece.data(), n);
      const auto end_of_head = got.find("\r\n\r\n");
      if (ec || n == 0) return got;
      if (end_of_head != std::string::npos) {
        const auto length_at = got.find("Content-Length: ");
        const std::size_t length = length_at == std::string::npos ? 0 : std::stoul(got.substr(length_at + 16));
        if (got.size() >= end_of_head + 4 + length) return got;
      }
    }
  }

  void wait_for_in_flight(std::uint64_t bytes) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server_->body_bytes_in_flight() != bytes && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(server_->body_bytes_in_flight(), bytes);
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  asio::io_context client_io_;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
};

TEST_F(BodyBoundTest, BodiesAnnouncedPastTheBoundAreRefusedAsBusyWhileOthersStillFit) {
  std::vector<tcp::socket> holding;
  for (int i = 0; i < 3; ++i) holding.push_back(post(kAnnounced, 100));
  wait_for_in_flight(3 * kAnnounced);

  for (int i = 0; i < 5; ++i) {
    auto refused = post(kAnnounced, 100);
    EXPECT_EQ(answer_of(refused).rfind("HTTP/1.1 503", 0), 0u);
  }
  EXPECT_EQ(server_->body_bytes_in_flight(), 3 * kAnnounced);

  // What the bound still has room for is served, a body sent in full as much as a small one.
  auto small = post(10, 10);
  const std::string small_answer = answer_of(small);
  EXPECT_EQ(small_answer.rfind("HTTP/1.1 200", 0), 0u) << small_answer;
  EXPECT_TRUE(small_answer.ends_with("\r\n\r\n10")) << small_answer;
  auto full = post(100 * 1000, 100 * 1000);
  const std::string full_answer = answer_of(full);
  EXPECT_EQ(full_answer.rfind("HTTP/1.1 200", 0), 0u) << full_answer;
  EXPECT_TRUE(full_answer.ends_with("\r\n\r\n100000")) << full_answer;

  // The shares come back when their connections drop, and the room is there again.
  holding.clear();
  wait_for_in_flight(0);
  for (int i = 0; i < 3; ++i) holding.push_back(post(kAnnounced, 100));
  wait_for_in_flight(3 * kAnnounced);
  auto whole = post(kBound - 3 * kAnnounced, kBound - 3 * kAnnounced);
  EXPECT_EQ(answer_of(whole).rfind("HTTP/1.1 200", 0), 0u);
  wait_for_in_flight(3 * kAnnounced);
}

TEST_F(BodyBoundTest, ABodyLargerThanTheWholeBoundIsRefusedAsBusy) {
  auto refused = post(kBound + 1, 100);
  EXPECT_EQ(answer_of(refused).rfind("HTTP/1.1 503", 0), 0u);
  wait_for_in_flight(0);
}

TEST(ArrivingBodyTest, HoldsOnlyTheBytesThatArrivedNotTheAnnouncedLength) {
  http::request_parser<ArrivingBody> parser;
  parser.body_limit(boost::none);
  const std::string head = "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 2000000000\r\n\r\n";
  const std::string sent = head + std::string(100, 'b');
  beast::error_code ec;
  std::size_t used = parser.put(asio::buffer(sent), ec);
  ASSERT_FALSE(ec) << ec.message();
  while (used < sent.size()) {
    used += parser.put(asio::buffer(sent.data() + used, sent.size() - used), ec);
    ASSERT_TRUE(!ec || ec == http::error::need_more) << ec.message();
  }
  EXPECT_EQ(parser.get().body(), std::string(100, 'b'));
  EXPECT_LT(parser.get().body().capacity(), 64u * 1024u);
}

}  // namespace
}  // namespace tamrix::net
