// The wire rules: routes and their bare answers, CORS on the ping only, the token carriers,
// and the pull query.
#include <atomic>
#include <limits>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "mesh/protocol.h"
#include "mesh/router.h"
#include "mesh_test_support.h"
#include "net/tests/slow_peers.h"

namespace tamrix::mesh::testing {
namespace {

// Checks the hub's request rules at two levels. The parsing, routing and token functions are
// called directly with tables of inputs, while the HubTest cases start a hub and talk to it over
// loopback, through the fixture's client or through raw sockets where a peer must stall or keep
// its connection. Those cases call start() before they connect, because port_ and state_ belong to
// the running hub. The raw-socket cases hold connections open on purpose and then check that a
// request from elsewhere, or a later one, is still answered.
TEST(ParseSince, ReadsSignedDecimalsAndFallsBackToZero) {
  // The whole text must be one signed decimal that fits 64 bits. Anything else reads as 0, with no
  // error and no clamping: 9223372036854775807 is kept, but one more gives 0 and not the maximum.
  const std::vector<std::pair<std::optional<std::string>, std::int64_t>> cases = {
      {std::nullopt, 0},
      {"", 0},
      {"1700000000000", 1700000000000},
      {"+42", 42},
      {"-1", -1},
      {"abc", 0},
      {"12.5", 0},
      {" 12", 0},
      {"12 ", 0},
      {"+", 0},
      {"+-5", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", 0},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_since(text), expected) << text.value_or("<absent>");
  }
}

TEST(DecodePullQuery, TakesSinceOnceAndRefusesItTwice) {
  // An absent field is nullopt and a bare "since" is an empty string. The two stay apart here, and
  // parse_since then turns both into 0.
  EXPECT_EQ(decode_pull_query("")->since, std::nullopt);
  EXPECT_EQ(decode_pull_query("other=1")->since, std::nullopt);
  // %2B is decoded to a plus sign, which parse_since takes as a sign.
  EXPECT_EQ(decode_pull_query("since=%2B5&x=y")->since, "+5");
  EXPECT_EQ(decode_pull_query("since")->since, "");
  // Even the same value twice is a duplicate field.
  EXPECT_FALSE(decode_pull_query("since=5&since=5").ok());
  // %65 is the letter e, so the second name is also since. Names have to be compared after
  // decoding, or an escaped spelling would slip past the duplicate check.
  EXPECT_FALSE(decode_pull_query("since=1&sinc%65=2").ok());
}

TEST(ClassifyMeshRequest, RoutesMethodsAndPaths) {
  struct Case {
    const char* method;
    const char* path;
    MeshRoute route;
  };
  // Below /api/mesh/, OPTIONS is Forbidden except on the ping, and any other method that matches
  // no route is MethodNotAllowed, even on an unknown name. NotFound is left for paths outside the
  // prefix and for the bare prefix with nothing after it.
  const Case cases[] = {
      {"GET", "/api/mesh/ping", MeshRoute::Ping},
      {"OPTIONS", "/api/mesh/ping", MeshRoute::PingPreflight},
      {"POST", "/api/mesh/ping", MeshRoute::MethodNotAllowed},
      {"GET", "/api/mesh/pull", MeshRoute::Pull},
      {"OPTIONS", "/api/mesh/pull", MeshRoute::Forbidden},
      {"POST", "/api/mesh/pull", MeshRoute::MethodNotAllowed},
      {"POST", "/api/mesh/push", MeshRoute::Push},
      {"GET", "/api/mesh/push", MeshRoute::MethodNotAllowed},
      {"OPTIONS", "/api/mesh/push", MeshRoute::Forbidden},
      {"OPTIONS", "/api/mesh/other/deeper", MeshRoute::Forbidden},
      {"GET", "/api/mesh/other", MeshRoute::MethodNotAllowed},
      {"GET", "/", MeshRoute::NotFound},
      {"GET", "/api/mesh/", MeshRoute::NotFound},
      {"OPTIONS", "/api/other", MeshRoute::NotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_mesh_request(c.method, c.path), c.route) << c.method << " " << c.path;
  }
}

TEST_F(HubTest, PingAnswersAnyoneWithCorsHeaders) {
  start();
  {
    // The inner block releases the token's lock before the request is sent, so the hub's threads
    // are not kept waiting for it.
    auto token = state_->pairing_token->lock();
    token->clear();  // the ping must not care
  }
  auto reply = client().get("/api/mesh/ping");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->header("Content-Type"), "application/json");
  EXPECT_EQ(reply->header("access-control-allow-origin"), "*");
  EXPECT_EQ(reply->header("access-control-allow-methods"), "GET, OPTIONS");
  const json body = body_of(reply);
  EXPECT_EQ(body["success"], true);
  EXPECT_EQ(body["node"], "Tamrix-Cashier-Hub");
  EXPECT_TRUE(body["timestamp"].is_number_integer());
  // The timestamp is in milliseconds, so the tolerance is one minute: wide enough for a slow run,
  // narrow enough to catch a value in seconds.
  EXPECT_NEAR(body["timestamp"].get<double>(), static_cast<double>(now_millis()), 60'000);
  // Index 1 is right after the opening brace. This pins the compact form too, as a blank or line
  // break after the brace would move the key.
  EXPECT_EQ(reply->body.find("\"node\""), 1u) << "members are in ascending key order";
}

TEST_F(HubTest, BareAnswersForOptionsUnknownPathsAndWrongMethods) {
  start();
  auto c = client();
  struct Case {
    std::string name;
    TestHttpResult result;
    int status;
    bool cors;
  };
  // The requests go out one after another while the list is built, all through one client, and the
  // checks follow afterwards. ASSERT_TRUE on the result comes first in the loop because the later
  // lines dereference it.
  std::vector<Case> cases;
  cases.push_back({"OPTIONS ping", c.request("OPTIONS", "/api/mesh/ping"), 200, true});
  cases.push_back({"OPTIONS pull", c.request("OPTIONS", "/api/mesh/pull"), 403, false});
  cases.push_back({"OPTIONS push", c.request("OPTIONS", "/api/mesh/push"), 403, false});
  cases.push_back({"OPTIONS deeper", c.request("OPTIONS", "/api/mesh/a/b"), 403, false});
  cases.push_back({"GET push", c.get("/api/mesh/push", auth()), 405, false});
  cases.push_back({"POST ping", c.post("/api/mesh/ping", "{}", "application/json"), 405, false});
  cases.push_back({"PUT pull", c.request("PUT", "/api/mesh/pull", auth(), "{}", "application/json"), 405, false});
  // No token is sent here and the answer is 405, not 401: the route is settled before the token is
  // looked at.
  cases.push_back({"GET other", c.get("/api/mesh/other"), 405, false});
  cases.push_back({"GET root", c.get("/"), 404, false});
  cases.push_back({"POST elsewhere", c.post("/api/other", "{}", "application/json"), 404, false});
  cases.push_back({"OPTIONS elsewhere", c.request("OPTIONS", "/api/other"), 404, false});
  for (const Case& k : cases) {
    ASSERT_TRUE(k.result) << k.name;
    EXPECT_EQ(k.result->status, k.status) << k.name;
    EXPECT_EQ(k.result->body, "") << k.name;
    EXPECT_EQ(k.result->has_header("access-control-allow-origin"), k.cors) << k.name;
    EXPECT_EQ(k.result->has_header("access-control-allow-methods"), k.cors) << k.name;
  }
  // Error replies carry no CORS headers either.
  auto refused = pull("", {});
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->has_header("access-control-allow-origin"));
}

TEST_F(HubTest, TokenCarriersAcceptedOrRefused) {
  start();
  const std::string token = kToken;
  std::string wrong_byte = token;
  // The replacement depends on the byte found, so the result differs from the token whatever it
  // holds there. The length stays the same, so a check of the length alone would let it through.
  // The index needs a token of more than 40 bytes.
  wrong_byte[40] = wrong_byte[40] == 'a' ? 'b' : 'a';
  struct Case {
    std::string name;
    HttpHeaders headers;
    int status;
  };
  // A readable x-mesh-auth-token decides alone: if it is wrong, a correct Authorization header
  // does not rescue the request. One with bytes outside ASCII counts as absent, and the bearer
  // token is tried. The "Bearer " prefix is matched with its case and its space, while further
  // blanks or tabs around the token are dropped.
  const Case cases[] = {
      {"x-mesh-auth-token", {{"x-mesh-auth-token", token}}, 200},
      {"header name in capitals", {{"X-MESH-AUTH-TOKEN", token}}, 200},
      {"bearer", {{"Authorization", "Bearer " + token}}, 200},
      {"bearer with trailing blanks", {{"Authorization", "Bearer " + token + "   "}}, 200},
      {"bearer with blanks and tab after the prefix", {{"Authorization", "Bearer  \t" + token}}, 200},
      {"no token", {}, 401},
      {"wrong byte", {{"x-mesh-auth-token", wrong_byte}}, 401},
      {"one byte longer", {{"x-mesh-auth-token", token + "0"}}, 401},
      {"one byte shorter", {{"x-mesh-auth-token", token.substr(1)}}, 401},
      {"lower-case bearer", {{"Authorization", "bearer " + token}}, 401},
      {"bearer without its space", {{"Authorization", "Bearer" + token}}, 401},
      {"bare token in authorization", {{"Authorization", token}}, 401},
      {"wrong x-mesh-auth-token does not fall back",
       {{"x-mesh-auth-token", wrong_byte}, {"Authorization", "Bearer " + token}},
       401},
      {"non-ASCII x-mesh-auth-token falls back to bearer",
       {{"x-mesh-auth-token", "t\xC3\xA9st"}, {"Authorization", "Bearer " + token}},
       200},
  };
  for (const Case& c : cases) {
    auto reply = pull("", c.headers);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name;
    // Every refusal has the same body, so the sender cannot tell a missing token from a wrong one.
    if (c.status == 401) {
      EXPECT_EQ(body_of(reply), error_reply(kUnauthorizedText)) << c.name;
      EXPECT_EQ(reply->header("Content-Type"), "application/json") << c.name;
    }
  }
}

TEST_F(HubTest, BlankPairingTokenRefusesEveryCandidate) {
  start();
  {
    auto token = state_->pairing_token->lock();
    *token = " \t ";
  }
  // A blank pairing token trims to nothing. If nothing were allowed to match nothing, a request
  // with a blank header, or with none as in the last check, would be let in. The usual token is
  // tried as well, to show that the changed value is the one in force.
  for (const std::string& candidate : {std::string(" \t "), std::string(kToken), std::string("x")}) {
    auto reply = pull("", {{"x-mesh-auth-token", candidate}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 401) << "'" << candidate << "'";
  }
  auto reply = pull("", {});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 401);
}

TEST_F(HubTest, SlowAndSilentPeersLockNobodyOut) {
  using namespace std::chrono_literals;
  using boost::asio::ip::tcp;
  start();
  // Eight connections from one address drip header bytes; a ninth from there is closed at once.
  tamrix::testing::DrippingPeers drippers(static_cast<std::uint16_t>(port_), 8, "127.0.0.2");
  tamrix::testing::DrippingPeers ninth(static_cast<std::uint16_t>(port_), 1, "127.0.0.2");
  EXPECT_EQ(ninth.closed_by_server(), 1);

  // Sixteen tokenless pushes (from two more addresses, eight each) announcing 20 MB bodies are
  // answered 401 before any body is sent.
  boost::asio::io_context io;
  // The sockets are kept in this vector so that they stay open during the pull below; destroying
  // one would close its connection.
  std::vector<tcp::socket> pushes;
  for (int i = 0; i < 16; ++i) {
    tcp::socket socket(io);
    socket.open(tcp::v4());
    // Binding picks the source address the hub sees, and port 0 lets the system choose the port.
    // Odd and even turns give eight connections to each address, which stays within the limit of
    // eight and leaves the token check to answer.
    socket.bind(tcp::endpoint(boost::asio::ip::make_address(i % 2 ? "127.0.0.3" : "127.0.0.4"), 0));
    socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(port_)));
    // The full length is announced but one byte follows. A hub that read the body before checking
    // the token would wait here and send no 401.
    const std::string head = "POST /api/mesh/push HTTP/1.1\r\nHost: hub\r\nContent-Length: " +
                             std::to_string(kMeshBodyLimit) + "\r\n\r\n{";
    boost::asio::write(socket, boost::asio::buffer(head));
    pushes.push_back(std::move(socket));
  }
  for (auto& socket : pushes) {
    // Twelve bytes is exactly the length of "HTTP/1.1 401", so the read ends with the status code
    // and does not wait for the rest of the reply.
    std::string reply(12, '\0');
    boost::system::error_code ec;
    boost::asio::read(socket, boost::asio::buffer(reply), ec);
    EXPECT_EQ(reply, "HTTP/1.1 401") << ec.message();
  }

  // The tokenless pushes are still connected at this point. An answer within a second shows that
  // the pull does not queue behind them.
  const auto started = std::chrono::steady_clock::now();
  auto reply = pull();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);

  // The drippers keep sending, so a timeout that starts again with every byte would not end them.
  // After these ten seconds all eight must have been closed by a limit on the headers as a whole.
  std::this_thread::sleep_for(10s);
  EXPECT_EQ(drippers.closed_by_server(), 8);
}

TEST_F(HubTest, PeerAtItsCapWithIdleConnectionsStillGetsANewOne) {
  using boost::asio::ip::tcp;
  start();
  boost::asio::io_context io;
  const auto connect_from_peer = [&] {
    tcp::socket socket(io);
    socket.open(tcp::v4());
    socket.bind(tcp::endpoint(boost::asio::ip::make_address("127.0.0.2"), 0));
    socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(port_)));
    return socket;
  };
  // Returns the status, or 0 when the reply cannot be read, so a closed connection fails the
  // comparison with 200. The request does not ask for a close, and HTTP/1.1 then keeps the
  // connection open for the next one.
  const auto ping = [](tcp::socket& socket) {
    const std::string request = "GET /api/mesh/ping HTTP/1.1\r\nHost: hub\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(request));
    boost::beast::flat_buffer buffer;
    boost::beast::http::response<boost::beast::http::string_body> reply;
    boost::system::error_code ec;
    boost::beast::http::read(socket, buffer, reply, ec);
    return ec ? 0u : reply.result_int();
  };
  // A peer that once had eight requests at a time keeps their connections alive, answered and idle.
  std::vector<tcp::socket> kept;
  for (int i = 0; i < 8; ++i) {
    // Each connection is answered before the next is made, so kept.front() has been idle the
    // longest when the ninth arrives.
    kept.push_back(connect_from_peer());
    ASSERT_EQ(ping(kept.back()), 200u) << i;
  }
  // Its ninth connection is served; the connection idle the longest made room for it.
  tcp::socket ninth = connect_from_peer();
  EXPECT_EQ(ping(ninth), 200u);
  char byte;
  boost::system::error_code ec;
  // No request is outstanding on this connection, so there is no reply to read: the read ends when
  // the hub closes it. Either a clean end or a reset counts, as both can follow a close.
  kept.front().read_some(boost::asio::buffer(&byte, 1), ec);
  EXPECT_TRUE(ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset) << ec.message();
  EXPECT_EQ(ping(kept.back()), 200u);  // the others stay open
}

// Two paired peers that announce full bodies and drip them a byte at a time once held both push
// slots for minutes; the whole body now has a total deadline, after which the slots are free.
TEST_F(HubTest, DrippedPushBodiesLoseTheirSlotsAtTheBodyDeadline) {
  using boost::asio::ip::tcp;
  start();
  boost::asio::io_context io;
  std::vector<tcp::socket> drips;
  // One connection for each push slot, so that all slots are taken while the bodies drip.
  for (int i = 0; i < kMaxConcurrentPushes; ++i) {
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(port_)));
    timeval wait{60, 0};  // a hub that never cuts the drip off fails the test instead of hanging it
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    // The token is the right one, so the push gets past the token check and the hub goes on to
    // wait for the body.
    const std::string head = "POST /api/mesh/push HTTP/1.1\r\nHost: hub\r\nx-mesh-auth-token: " + std::string(kToken) +
                             "\r\nContent-Length: " + std::to_string(kMeshBodyLimit) + "\r\n\r\n{";
    boost::asio::write(socket, boost::asio::buffer(head));
    drips.push_back(std::move(socket));
  }
  std::atomic<bool> stop{false};
  std::atomic<int> closed{0};
  const auto started = std::chrono::steady_clock::now();
  // Writing runs on its own thread because the test thread blocks in the reads below. One blank
  // every 200 ms is steady progress, five bytes a second, so a limit on idle time would not end
  // these pushes.
  std::thread dripper([&] {
    while (!stop.load() && closed.load() < kMaxConcurrentPushes) {
      // Counted afresh in each round. A cut connection fails again on each later write, so a
      // running total would count it twice and end the loop before the other one was cut.
      int gone = 0;
      for (auto& socket : drips) {
        boost::system::error_code ec;
        socket.write_some(boost::asio::buffer(" ", 1), ec);
        if (ec) ++gone;
      }
      closed.store(gone);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  // Both drips are cut off by the server (their writes start failing)...
  for (auto& socket : drips) {
    std::string reply(64, '\0');
    boost::system::error_code ec;
    // Blocks until the hub replies or closes. What was read is not checked, since the time taken
    // is what matters here.
    socket.read_some(boost::asio::buffer(reply), ec);
  }
  const auto held = std::chrono::steady_clock::now() - started;
  // The flag is set before the join, as the loop could otherwise run on while writes still
  // succeed. The join has to come before drips goes out of scope, because the thread uses the
  // sockets by reference.
  stop.store(true);
  dripper.join();
  // The clock starts after the heads are sent, and five seconds are allowed on top of the deadline
  // for scheduling and closing.
  EXPECT_LE(held, kPushBodyTime + std::chrono::seconds(5));
  // ...and a push that comes next gets a slot at once.
  auto reply = push({{"orders", json::array()}, {"order_items", json::array()}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
}

TEST(CheckMeshToken, PoisonedTokenLockRefuses) {
  PoisonMutex<std::string> token(kToken);
  boost::beast::http::fields headers;
  headers.set("x-mesh-auth-token", kToken);
  // The same headers pass before the poisoning, so the refusal after it comes from the lock and
  // not from the token.
  EXPECT_TRUE(check_mesh_token(headers, token));
  token.poison_for_test();
  EXPECT_FALSE(check_mesh_token(headers, token));
}

TEST(CheckMeshToken, PairingTokenIsComparedTrimmed) {
  // The pairing token itself carries blanks in front and a line break behind, and still matches
  // the plain header value.
  PoisonMutex<std::string> token(std::string("  ") + kToken + "\n");
  const auto with_token = [](const std::string& value) {
    boost::beast::http::fields headers;
    headers.set("x-mesh-auth-token", value);
    return headers;
  };
  EXPECT_TRUE(check_mesh_token(with_token(kToken), token));
  // Blanks around a header value are dropped on the way in; blanks inside it are kept.
  EXPECT_FALSE(check_mesh_token(with_token(std::string(kToken).insert(10, " ")), token));
}

}  // namespace
}  // namespace tamrix::mesh::testing
