// The loopback host over real HTTP on 127.0.0.1, with a stand-in router.
#include "app/loopback_host.h"

#include <brotli/encode.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "app/content_policy.h"
#include "app/launch_settings.h"
#include "app/shell_internals.h"
#include "net/tests/slow_peers.h"
#include "tests/support/http/test_http_client.h"

namespace tamrix::app {
namespace {

using namespace std::chrono_literals;
using tamrix::testing::HttpHeaders;
using tamrix::testing::TestHttpClient;

constexpr const char* kToken = "unit-test-token-0123456789";

std::vector<std::uint8_t> brotli(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

const std::string kScript = "console.log('interface');";
const std::vector<std::uint8_t> kPackedScript = brotli(kScript);
const std::vector<EmbeddedFile> kFiles = {{"/assets/app.js", kPackedScript, kScript.size()},
                                          {"/favicon.svg", kPackedScript, kScript.size()}};

// The router stand-in: records the calls it runs and answers by the command's name.
struct FakeRouter {
  std::mutex mutex;
  std::vector<std::string> calls;

  std::condition_variable changed;
  bool released = false;

  void invoke(std::string_view command, std::string_view args, const Responder& respond) {
    if (command == "hold" || command == "db_hold") {
      // Stays in the router until the test releases it, so the call is provably in flight.
      std::unique_lock lock(mutex);
      calls.push_back("hold " + std::to_string(args.size()));
      changed.notify_all();
      changed.wait(lock, [this] { return released; });
      return respond.resolve(nlohmann::json(args.size()));
    }
    {
      std::lock_guard lock(mutex);
      calls.push_back(std::string(command) + " " + std::string(args));
    }
    if (command == "echo") return respond.resolve(nlohmann::json::parse(args));
    if (command == "db_count") return respond.resolve(nlohmann::json(7));
    if (command == "big" || command == "db_query") return respond.resolve(nlohmann::json(std::string(nlohmann::json::parse(args)["n"].get<std::size_t>(), 'x')));
    if (command == "bad_args") return respond.reject("invalid args `x`", InvokeOutcome::InvalidArguments);
    if (command == "fails") return respond.reject("Database not initialized");
    if (command == "later") {
      std::thread([respond] {
        std::this_thread::sleep_for(50ms);
        respond.resolve(nlohmann::json("done"));
      }).detach();
      return;
    }
    respond.reject("command " + std::string(command) + " not found", InvokeOutcome::NotFound);
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

class LoopbackHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostOptions options;
    options.token = kToken;
    options.content.files = std::make_shared<const UiFiles>(kFiles);
    options.content.index_html = "<!doctype html><title>Tamrix POS Billing</title>";
    options.content.shell_policy = shell_content_policy();
    options.content.internals_script = shell_internals_script({{"apiUrl", "https://api.example.test"}});
    options.invoke = [this](std::string_view command, std::string_view args, const Responder& respond) {
      router.invoke(command, args, respond);
    };
    options.request_close = [this] { ++close_requests; };
    options.events = events;
    auto bound = LoopbackHost::bind(std::move(options));
    ASSERT_TRUE(bound) << bound.error();
    host = std::move(*bound);
    host->start();
    client = std::make_unique<TestHttpClient>("127.0.0.1", host->port());
  }

  HttpHeaders with_token(HttpHeaders extra = {}) {
    extra.emplace("X-Tamrix-Token", kToken);
    return extra;
  }

  FakeRouter router;
  std::atomic<int> close_requests{0};
  std::shared_ptr<EventStreams> events = std::make_shared<EventStreams>();
  std::unique_ptr<LoopbackHost> host;
  std::unique_ptr<TestHttpClient> client;
};

TEST_F(LoopbackHostTest, MapsTheRoutersOutcomesToStatusesWithJsonBodies) {
  struct Case {
    std::string command;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"echo", 200, R"({"a":[1,2.5,"x"]})"},
      {"bad_args", 400, R"("invalid args `x`")"},
      {"fails", 500, R"("Database not initialized")"},
      {"nope", 404, R"("command nope not found")"},
      {"later", 200, R"("done")"},
  };
  for (const auto& c : cases) {
    auto answer = client->post("/ipc/" + c.command, with_token(), R"({"a":[1,2.5,"x"]})", "application/json");
    ASSERT_TRUE(answer) << c.command;
    EXPECT_EQ(answer->status, c.status) << c.command;
    EXPECT_EQ(answer->body, c.body) << c.command;
    EXPECT_EQ(answer->header("Content-Type"), "application/json");
    EXPECT_FALSE(answer->has_header("Access-Control-Allow-Origin"));
  }
  // An empty body is an empty argument object.
  auto empty = client->post("/ipc/echo", with_token(), "", "application/json");
  EXPECT_EQ(empty->body, "{}");
}

TEST_F(LoopbackHostTest, RefusesWhatLacksTheTokenOrNamesAnotherOriginAndRunsNothing) {
  const std::string own = host->origin();
  const std::vector<HttpHeaders> refused = {
      {},
      {{"X-Tamrix-Token", "unit-test-token-0123456780"}},
      {{"Cookie", std::string("tamrix_launch_1=") + kToken}},
      with_token({{"Origin", "http://127.0.0.1:1"}}),
      with_token({{"Host", "localhost:" + std::to_string(host->port())}}),
      with_token({{"Sec-Fetch-Site", "same-site"}}),
  };
  for (const auto& headers : refused) {
    auto answer = client->post("/ipc/echo", headers, "{}", "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 403);
  }
  for (const char* path : {"/", "/assets/app.js", "/__shell/internals.js", "/__shell/events"}) {
    EXPECT_EQ(client->get(path)->status, 403) << path;
  }
  EXPECT_EQ(client->post("/__shell/close", "", "application/json")->status, 403);
  EXPECT_TRUE(router.seen().empty());
  EXPECT_EQ(close_requests, 0);

  // The browser's own same-origin call, by cookie.
  const std::string cookie = "other=1; tamrix_launch_" + std::to_string(host->port()) + "=" + kToken;
  auto allowed = client->post("/ipc/echo", {{"Cookie", cookie}, {"Origin", own}, {"Sec-Fetch-Site", "same-origin"}},
                              "{}", "application/json");
  EXPECT_EQ(allowed->status, 200);
}

TEST_F(LoopbackHostTest, TheLaunchPageSetsTheCookieAndSendsTheBrowserOn) {
  EXPECT_EQ(client->get("/__shell/launch?token=wrong-but-long-enough")->status, 403);
  const std::string launch = host->launch_url().substr(host->origin().size());
  auto answer = client->get(launch);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 303);
  EXPECT_EQ(answer->header("Location"), "/");
  EXPECT_EQ(answer->header("Set-Cookie"), "tamrix_launch_" + std::to_string(host->port()) + "=" + kToken +
                                                        "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(host->launch_url(), host->origin() + "/__shell/launch?token=" + kToken);
}

TEST_F(LoopbackHostTest, ServesTheInterfaceFilesWithTheShellPolicy) {
  auto index = client->get("/", with_token());
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->body, "<!doctype html><title>Tamrix POS Billing</title>");
  EXPECT_EQ(index->header("Content-Security-Policy"), shell_content_policy());

  auto plain = client->get("/assets/app.js", with_token());
  EXPECT_EQ(plain->body, kScript);
  EXPECT_EQ(plain->header("Content-Type"), "text/javascript; charset=utf-8");

  auto packed = client->get("/assets/app.js", with_token({{"Accept-Encoding", "gzip, deflate, br"}}));
  EXPECT_EQ(packed->header("Content-Encoding"), "br");
  EXPECT_EQ(packed->body, std::string(kPackedScript.begin(), kPackedScript.end()));

  EXPECT_EQ(client->get("/assets/missing.js", with_token())->status, 404);

  // Files under /assets/ are named after their content: kept by the browser. The rest are asked again.
  constexpr std::string_view kKept = "public, max-age=31536000, immutable";
  EXPECT_EQ(plain->header("Cache-Control"), kKept);
  EXPECT_EQ(packed->header("Cache-Control"), kKept);
  EXPECT_EQ(index->header("Cache-Control"), "no-cache");
  EXPECT_EQ(client->get("/favicon.svg", with_token())->header("Cache-Control"), "no-cache");

  auto internals = client->get("/__shell/internals.js", with_token());
  EXPECT_EQ(internals->status, 200);
  EXPECT_NE(internals->body.find(R"({"apiUrl":"https://api.example.test"})"), std::string::npos);
  EXPECT_EQ(internals->body.find("__TAMRIX_CONFIG__"), std::string::npos);
}

TEST_F(LoopbackHostTest, RunsNumberedCallsInTheirOrder) {
  auto call = [this](int seq, const std::string& label) {
    return TestHttpClient("127.0.0.1", host->port()).post("/ipc/echo",
                    with_token({{"X-Tamrix-Seq", std::to_string(seq)}, {"X-Tamrix-Channel", "page1"}}),
                    R"({"label":")" + label + R"("})", "application/json");
  };
  std::thread second([&] { EXPECT_EQ(call(2, "second")->status, 200); });
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(router.seen().empty()) << "seq 2 waits for seq 1";
  EXPECT_EQ(call(1, "first")->status, 200);
  second.join();
  EXPECT_EQ(router.seen(), (std::vector<std::string>{R"(echo {"label":"first"})", R"(echo {"label":"second"})"}));

  for (const auto& bad : std::vector<HttpHeaders>{{{"X-Tamrix-Seq", "0"}},
                                                       {{"X-Tamrix-Seq", "two"}},
                                                       {{"X-Tamrix-Seq", "1"}, {"X-Tamrix-Channel", "no spaces"}}}) {
    EXPECT_EQ(client->post("/ipc/echo", with_token(bad), "{}", "application/json")->status, 400);
  }
}

TEST_F(LoopbackHostTest, SendsTheCoresEventsToEveryOpenStream) {
  std::vector<std::string> received(2);
  std::vector<std::thread> readers;
  for (auto& text : received) {
    readers.emplace_back([this, &text] {
      TestHttpClient("127.0.0.1", host->port()).get_streaming("/__shell/events", with_token(), [&](std::string_view piece) {
        text.append(piece);
        return text.find("\n\ndata: ") == std::string::npos || text.find("}\n\n", text.find("data: ")) == std::string::npos;
      });
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (events->open_streams() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  events->emit("update-error", {{"message", "feed down"}});
  for (auto& reader : readers) reader.join();
  for (const auto& text : received) {
    EXPECT_NE(text.find(R"(data: {"event":"update-error","payload":{"message":"feed down"}})"), std::string::npos)
        << text;
  }
}

TEST_F(LoopbackHostTest, ACloseRequestReachesTheWindow) {
  auto answer = client->post("/__shell/close", with_token(), "", "application/json");
  EXPECT_EQ(answer->status, 202);
  EXPECT_EQ(close_requests, 1);
}

TEST_F(LoopbackHostTest, DrippingConnectionsLockNobodyOutAndEndAtTheHeaderDeadline) {
  tamrix::testing::DrippingPeers drippers(host->port(), 70);
  std::this_thread::sleep_for(1s);
  for (int i = 0; i < 5; ++i) {
    const auto started = std::chrono::steady_clock::now();
    auto answer = client->post("/ipc/echo", with_token(), R"({"n":1})", "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  }
  // The whole header is due within 10 seconds of the connection.
  std::this_thread::sleep_for(10s);
  EXPECT_EQ(drippers.closed_by_server(), 70);
}

// 1,100 tokenless idle connections under a 1,500 open-file limit once left the page's calls
// failing while the accept loop spun: the oldest unproven ones now give way.
TEST_F(LoopbackHostTest, TokenlessIdleConnectionsGiveWayAndCallsGoOn) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 1'500) GTEST_SKIP() << "hard open-file limit too low";
  rlimit narrow = saved;
  narrow.rlim_cur = 1'500;  // both ends of every connection live in this process
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &narrow), 0);

  std::vector<int> idle;
  for (int i = 0; i < 1'100; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0) << "connection " << i;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(host->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    idle.push_back(fd);
  }
  // The host closes the oldest idle connections until at most its cap of them stays open.
  const auto closed_by_host = [&] {
    std::vector<pollfd> polled;
    for (const int fd : idle) polled.push_back({fd, POLLIN | POLLRDHUP, 0});
    ::poll(polled.data(), polled.size(), 0);
    return std::count_if(polled.begin(), polled.end(), [](const pollfd& p) { return p.revents != 0; });
  };
  while (closed_by_host() < 1'100 - 256) std::this_thread::sleep_for(10ms);
  for (int i = 0; i < 7; ++i) {
    auto answer = client->post("/ipc/echo", with_token(), R"({"n":1})", "application/json");
    ASSERT_TRUE(answer) << "call " << i << ": " << answer.error();
    EXPECT_EQ(answer->status, 200);
  }
  for (const int fd : idle) ::close(fd);
}

// Raises this process's soft limit on open files for one test and puts it back after.
class OpenFileLimit {
 public:
  explicit OpenFileLimit(rlim_t wanted) {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    if (saved_.rlim_max != RLIM_INFINITY && saved_.rlim_max < wanted) return;
    rlimit wide = saved_;
    wide.rlim_cur = wanted;
    raised_ = ::setrlimit(RLIMIT_NOFILE, &wide) == 0;
  }
  ~OpenFileLimit() {
    if (raised_) ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  OpenFileLimit(const OpenFileLimit&) = delete;
  OpenFileLimit& operator=(const OpenFileLimit&) = delete;
  bool raised() const { return raised_; }

 private:
  rlimit saved_{};
  bool raised_ = false;
};

// A plain TCP connection to the host's loopback port; -1 when it cannot be made.
int connect_to_loopback(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Every new X-Tamrix-Channel name was once remembered for good; a page names one at each load.
TEST_F(LoopbackHostTest, RemembersABoundedNumberOfChannels) {
  for (int i = 0; i < 2'000; ++i) {
    auto answer = client->post("/ipc/echo",
                               with_token({{"X-Tamrix-Channel", "load-" + std::to_string(i)}, {"X-Tamrix-Seq", "1"}}),
                               R"({"n":1})", "application/json");
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ(answer->status, 200);
  }
  EXPECT_LE(host->remembered_channels_for_test(), 1024u);
}

// 600 idle tokenless connections, reopened as the host dropped them, once kept 16 of 18 new
// callers out: the cap on unproven connections closed the oldest, and a caller still sending
// its request was soon the oldest. The connection that has sent nothing for longest goes now.
TEST_F(LoopbackHostTest, ACallerStillSendingItsRequestOutlastsIdleConnections) {
  const OpenFileLimit limit(2'048);  // both ends of every connection live in this process
  if (!limit.raised()) GTEST_SKIP() << "hard open-file limit too low";
  const auto connect_to_host = [port = host->port()] {
    const int fd = connect_to_loopback(port);
    EXPECT_GE(fd, 0);
    return fd;
  };

  const std::string request = "POST /ipc/echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host->port()) +
                              "\r\nX-Tamrix-Token: " + kToken +
                              "\r\nContent-Type: application/json\r\nContent-Length: 7\r\n\r\n{\"n\":1}";
  const int caller = connect_to_host();
  std::size_t sent = 0;
  std::vector<int> idle;
  // Idle connections pile up past the cap while the caller goes on sending its header.
  for (int i = 0; i < 600; ++i) {
    if (i % 50 == 0 && sent + 1 < request.size()) sent += ::send(caller, request.data() + sent, 1, MSG_NOSIGNAL);
    idle.push_back(connect_to_host());
  }
  ASSERT_GT(::send(caller, request.data() + sent, request.size() - sent, MSG_NOSIGNAL), 0);
  timeval wait{10, 0};
  ::setsockopt(caller, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  char answer[512] = {};
  const ssize_t got = ::recv(caller, answer, sizeof(answer) - 1, 0);
  ::close(caller);
  for (const int fd : idle) ::close(fd);
  ASSERT_GT(got, 0) << "the caller's connection was closed to make room for idle ones";
  EXPECT_TRUE(std::string_view(answer).starts_with("HTTP/1.1 200")) << answer;
}

// A local program holding 600 tokenless connections open and reopening each one the moment the
// host drops it once kept 16 of 18 new callers and 18 of 18 page loads out: the host closed one
// to make room at every accept, so a new connection was the longest-silent one within some
// milliseconds, before its request arrived. Now none goes before its grace and new connections
// wait in the listen queue meanwhile; callers and page sockets that send their request a little
// after connecting (a browser may open its connection ahead, a loaded machine is slow) all get in.
TEST_F(LoopbackHostTest, ConnectionsReopenedAsTheyDropLockNoCallerOut) {
  const OpenFileLimit limit(2'048);  // both ends of every connection live in this process
  if (!limit.raised()) GTEST_SKIP() << "hard open-file limit too low";
  const auto connect_to_host = [port = host->port()] { return connect_to_loopback(port); };

  std::atomic<bool> stop{false};
  std::atomic<long> reopened{0};
  std::thread holder([&] {
    std::vector<pollfd> held;
    for (int i = 0; i < 600; ++i) held.push_back({connect_to_host(), POLLIN | POLLRDHUP, 0});
    while (!stop.load()) {
      if (::poll(held.data(), held.size(), 5) <= 0) continue;
      for (pollfd& entry : held) {
        if (entry.revents == 0) continue;
        ::close(entry.fd);
        entry.fd = connect_to_host();
        entry.revents = 0;
        ++reopened;
      }
    }
    for (const pollfd& entry : held) ::close(entry.fd);
  });
  while (reopened.load() < 300) std::this_thread::sleep_for(5ms);

  const std::string host_header = "127.0.0.1:" + std::to_string(host->port());
  // One exchange on a new connection: the request goes out 100 ms after the connection is made,
  // and the first line of the answer comes back.
  const auto exchange = [&](const std::string& request) -> std::string {
    const int fd = connect_to_host();
    if (fd < 0) return "no connection";
    std::this_thread::sleep_for(100ms);
    timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    std::string answer;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[1024];
      const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
      if (got > 0) answer.assign(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return answer.substr(0, answer.find("\r\n"));
  };
  const std::string post = "POST /ipc/echo HTTP/1.1\r\nHost: " + host_header + "\r\nX-Tamrix-Token: " + kToken +
                           "\r\nContent-Type: application/json\r\nContent-Length: 7\r\nConnection: close\r\n\r\n{\"n\":1}";
  const auto page_socket = [&](int page) {
    return "GET /__shell/ws?channel=reload-" + std::to_string(page) + " HTTP/1.1\r\nHost: " + host_header +
           "\r\nX-Tamrix-Token: " + kToken +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13"
           "\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  };
  // The callers come together, as a page that reloads opens its socket and calls at once.
  std::vector<std::future<std::string>> posts;
  std::vector<std::future<std::string>> page_sockets;
  for (int i = 0; i < 18; ++i) {
    posts.push_back(std::async(std::launch::async, exchange, post));
    page_sockets.push_back(std::async(std::launch::async, exchange, page_socket(i)));
  }
  std::vector<std::string> failures;
  // How many answered with `admitted`; every other answer is noted under `label`.
  const auto count_admitted = [&failures](std::vector<std::future<std::string>>& answers, const std::string& admitted,
                                          const std::string& label) {
    int in = 0;
    for (auto& answer : answers) {
      const std::string line = answer.get();
      if (line == admitted) {
        ++in;
      } else {
        failures.push_back(label + ": '" + line + "'");
      }
    }
    return in;
  };
  const int posts_in = count_admitted(posts, "HTTP/1.1 200 OK", "POST");
  const int sockets_in = count_admitted(page_sockets, "HTTP/1.1 101 Switching Protocols", "page socket");
  stop.store(true);
  holder.join();
  EXPECT_EQ(posts_in, 18);
  EXPECT_EQ(sockets_in, 18);
  for (const auto& failure : failures) ADD_FAILURE() << failure;
}

// A page's statement once ran on the io thread and held every other caller: another session's
// KOT waited 14.5 s behind it. Database calls run on their own lane; only the same session's
// later calls wait for them, in the order sent.
TEST_F(LoopbackHostTest, DatabaseWorkHoldsOnlyItsOwnSessionsLaterCalls) {
  const auto session_call = [&](std::string command, std::string channel, int seq, std::string body) {
    return std::async(std::launch::async, [this, command, channel, seq, body] {
      return TestHttpClient("127.0.0.1", host->port())
          .post("/ipc/" + command,
                with_token({{"X-Tamrix-Channel", channel}, {"X-Tamrix-Seq", std::to_string(seq)}}), body,
                "application/json");
    });
  };
  auto statement = session_call("db_hold", "pageA-1", 1, "{}");
  {
    std::unique_lock lock(router.mutex);
    router.changed.wait(lock, [&] { return !router.calls.empty() && router.calls.back().starts_with("hold"); });
  }
  auto behind_it = session_call("echo", "pageA-1", 2, R"({"after":"statement"})");
  auto other_page = session_call("echo", "pageB-1", 1, R"({"other":"page"})");
  auto script = std::async(std::launch::async, [&] {
    return TestHttpClient("127.0.0.1", host->port()).post("/ipc/echo", with_token(), R"({"script":1})", "application/json");
  });
  const bool other_answered = other_page.wait_for(10s) == std::future_status::ready;
  const bool script_answered = script.wait_for(10s) == std::future_status::ready;
  const auto seen_while_running = router.seen();
  {
    std::lock_guard lock(router.mutex);
    router.released = true;
  }
  router.changed.notify_all();
  EXPECT_TRUE(other_answered) << "another session's call waited for the statement";
  EXPECT_TRUE(script_answered) << "a script's call waited for the statement";
  EXPECT_EQ(std::count(seen_while_running.begin(), seen_while_running.end(), R"(echo {"after":"statement"})"), 0)
      << "the statement's own session ran its next call before the statement ended";
  for (auto* answer : {&statement, &behind_it, &other_page, &script}) {
    auto got = answer->get();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->status, 200) << got->body;
  }
}

// A page socket that stopped reading while asking for 150 answers of 20 MB once drove the core
// to 1.9 GB and an abort. Past 128 MiB of unsent answers the host takes no more of its calls
// until the page reads them; then every call is answered.
TEST_F(LoopbackHostTest, APageThatDoesNotReadIsAskedForNoMoreWork) {
  namespace websocket = boost::beast::websocket;
  boost::asio::io_context io;
  websocket::stream<boost::asio::ip::tcp::socket> socket(io);
  socket.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), host->port()});
  socket.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.set("X-Tamrix-Token", kToken); }));
  socket.handshake("127.0.0.1:" + std::to_string(host->port()), "/__shell/ws?channel=reader-1");
  socket.text(true);

  constexpr int kCalls = 60;
  constexpr std::size_t kAnswerBytes = 4'000'000;
  for (int id = 1; id <= kCalls; ++id) {
    socket.write(boost::asio::buffer(R"({"id":)" + std::to_string(id) + R"(,"cmd":"big","args":{"n":)" +
                                     std::to_string(kAnswerBytes) + "}}"));
  }
  const auto calls_run = [&] {
    const auto seen = router.seen();
    return std::count_if(seen.begin(), seen.end(), [](const std::string& call) { return call.starts_with("big"); });
  };
  const std::ptrdiff_t bound_in_answers = 128 * 1024 * 1024 / kAnswerBytes;
  while (calls_run() <= bound_in_answers) std::this_thread::sleep_for(5ms);
  // What the host would still take, it takes within this; a paused socket takes nothing more.
  std::this_thread::sleep_for(500ms);
  const auto run_unread = calls_run();
  EXPECT_LT(run_unread, kCalls) << "every call was taken while no answer was read";
  EXPECT_LE(run_unread, bound_in_answers + 8);

  boost::beast::flat_buffer frame;
  for (int answered = 0; answered < kCalls; ++answered) {
    frame.clear();
    socket.read(frame);
    const auto answer = nlohmann::json::parse(boost::beast::buffers_to_string(frame.data()));
    ASSERT_EQ(answer["ok"].get_ref<const std::string&>().size(), kAnswerBytes) << answer.dump().substr(0, 80);
  }
  EXPECT_EQ(calls_run(), kCalls);
}

// 24 page sockets that each left 12 answers of 20 MB unread once grew the core to 2.65 GB and
// ended it: the bound was per socket. Past 256 MiB owed in all, no socket that owes anything is
// asked for more, though each stays under its own bound; then every call is answered.
TEST_F(LoopbackHostTest, AnswersOwedAcrossSocketsAreBoundedInSum) {
  namespace websocket = boost::beast::websocket;
  constexpr int kSockets = 6;
  constexpr int kCallsEach = 24;  // 96 MB each: under one socket's bound
  constexpr std::size_t kAnswerBytes = 4'000'000;
  boost::asio::io_context io;
  std::vector<std::unique_ptr<websocket::stream<boost::asio::ip::tcp::socket>>> sockets;
  for (int s = 0; s < kSockets; ++s) {
    auto socket = std::make_unique<websocket::stream<boost::asio::ip::tcp::socket>>(io);
    socket->next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), host->port()});
    socket->set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.set("X-Tamrix-Token", kToken); }));
    socket->handshake("127.0.0.1:" + std::to_string(host->port()),
                      "/__shell/ws?channel=reader-" + std::to_string(s + 1));
    socket->text(true);
    for (int id = 1; id <= kCallsEach; ++id) {
      socket->write(boost::asio::buffer(R"({"id":)" + std::to_string(id) + R"(,"cmd":"big","args":{"n":)" +
                                        std::to_string(kAnswerBytes) + "}}"));
    }
    sockets.push_back(std::move(socket));
  }
  const auto calls_run = [&] {
    const auto seen = router.seen();
    return std::count_if(seen.begin(), seen.end(), [](const std::string& call) { return call.starts_with("big"); });
  };
  const std::ptrdiff_t bound_in_answers = 256 * 1024 * 1024 / kAnswerBytes;
  const std::ptrdiff_t most = bound_in_answers + 2 * kSockets;
  while (calls_run() <= bound_in_answers) std::this_thread::sleep_for(5ms);
  // What the host would still take, it takes within this; paused sockets take nothing more.
  // Answers this large are slow to build, so an unbounded host is given time to pass the bound.
  const auto watched_until = std::chrono::steady_clock::now() + 3s;
  while (calls_run() <= most && std::chrono::steady_clock::now() < watched_until) std::this_thread::sleep_for(20ms);
  const auto run_unread = calls_run();
  EXPECT_LT(run_unread, kSockets * kCallsEach) << "every call was taken while no answer was read";
  EXPECT_LE(run_unread, most);

  for (auto& socket : sockets) {
    boost::beast::flat_buffer frame;
    for (int answered = 0; answered < kCallsEach; ++answered) {
      frame.clear();
      socket->read(frame);
      const auto answer = nlohmann::json::parse(boost::beast::buffers_to_string(frame.data()));
      ASSERT_EQ(answer["ok"].get_ref<const std::string&>().size(), kAnswerBytes) << answer.dump().substr(0, 80);
    }
  }
  EXPECT_EQ(calls_run(), kSockets * kCallsEach);
}

// The first bytes a connection has been sent, left unread: what kind of answer is on its way.
std::string peek_answer(int fd) {
  pollfd polled{fd, POLLIN, 0};
  if (::poll(&polled, 1, 10'000) != 1) return "(nothing came)";
  char head[1024];
  const ssize_t got = ::recv(fd, head, sizeof head, MSG_PEEK);
  return got > 0 ? std::string(head, static_cast<std::size_t>(got)) : "(closed)";
}

// 48 page sockets that each asked for one 60 MB answer and read nothing once ended the core with
// bad_alloc: the bound in sum left out each socket's first answer, and every POST answer. Every
// answer counts now: past about 256 MiB owed in all, a large answer is refused as busy (a page that
// owes nothing is still let in, for a small answer only; a large call is refused before it runs: it
// could answer its own size), while another page's count still runs and answers. Once the answers
// are read, large answers are built again.
TEST_F(LoopbackHostTest, EveryAnswerCountsInTheBoundInSumAndPastItLargeOnesAreRefused) {
  namespace websocket = boost::beast::websocket;
  using boost::asio::ip::tcp;
  constexpr std::size_t kAnswerBytes = 20'000'000;
  constexpr int kCallers = 24;  // every other one a page socket, the rest POST /ipc: 480 MB asked for
  constexpr std::size_t kBound = 256u * 1024u * 1024u;
  const std::string big_args = R"({"n":)" + std::to_string(kAnswerBytes) + "}";
  const std::string busy = std::string(kAnswersBusyText);

  boost::asio::io_context io;
  std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> sockets;
  std::vector<tcp::socket> posts;
  // Asked one after another, each once the one before has had its answer built or refused, so the
  // host's count is settled when the next one asks.
  int answered = 0;
  int refused = 0;
  std::size_t most_owed = 0;
  for (int i = 0; i < kCallers; ++i) {
    int fd = -1;
    const std::string channel = "hog-" + std::to_string(i + 1);
    if (i % 2 == 0) {
      auto socket = std::make_unique<websocket::stream<tcp::socket>>(io);
      socket->next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), host->port()});
      socket->set_option(websocket::stream_base::decorator(
          [](websocket::request_type& request) { request.set("X-Tamrix-Token", kToken); }));
      socket->handshake("127.0.0.1:" + std::to_string(host->port()), "/__shell/ws?channel=" + channel);
      socket->text(true);
      socket->read_message_max(2 * kAnswerBytes);
      socket->write(boost::asio::buffer(R"({"id":1,"cmd":"db_query","args":)" + big_args + "}"));
      fd = socket->next_layer().native_handle();
      sockets.push_back(std::move(socket));
    } else {
      tcp::socket socket(io);
      socket.connect({boost::asio::ip::make_address("127.0.0.1"), host->port()});
      const std::string request = "POST /ipc/db_query HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host->port()) +
                                  "\r\nX-Tamrix-Token: " + kToken + "\r\nX-Tamrix-Channel: " + channel +
                                  "\r\nContent-Type: application/json\r\nContent-Length: " +
                                  std::to_string(big_args.size()) + "\r\n\r\n" + big_args;
      boost::asio::write(socket, boost::asio::buffer(request));
      fd = socket.native_handle();
      posts.push_back(std::move(socket));
    }
    const std::string head = peek_answer(fd);
    if (head.find(i % 2 == 0 ? R"("error":)" : "HTTP/1.1 500") != std::string::npos) {
      EXPECT_NE(head.find(busy), std::string::npos) << head;
      ++refused;
    } else {
      ASSERT_NE(head.find(i % 2 == 0 ? R"("ok":"xxxx)" : "HTTP/1.1 200"), std::string::npos) << head;
      ++answered;
    }
    most_owed = std::max(most_owed, host->answer_bytes_owed_for_test());
  }
  EXPECT_GT(refused, 0) << "every large answer was built while none was read";
  EXPECT_LE(answered, static_cast<int>(kBound / kAnswerBytes) + 1);
  EXPECT_LE(most_owed, kBound + kAnswerBytes + 4096);

  // Meanwhile another page's count answers; a large call finds no room for an answer of its size
  // and runs nothing.
  auto count = std::async(std::launch::async, [this] {
    return TestHttpClient("127.0.0.1", host->port())
        .post("/ipc/db_count", with_token({{"X-Tamrix-Channel", "till-1"}}), R"({"table":"orders"})",
              "application/json");
  });
  ASSERT_EQ(count.wait_for(10s), std::future_status::ready) << "the till's count waited behind the answers";
  const auto counted = count.get();
  ASSERT_TRUE(counted) << counted.error();
  EXPECT_EQ(counted->status, 200);
  EXPECT_EQ(counted->body, "7");
  const std::string large = R"({"x":")" + std::string(512 * 1024, 'a') + R"("})";
  const auto refused_large = client->post("/ipc/echo", with_token(), large, "application/json");
  ASSERT_TRUE(refused_large) << refused_large.error();
  EXPECT_EQ(refused_large->status, 500);
  EXPECT_TRUE(refused_large->body == nlohmann::json(busy).dump()) << refused_large->body.substr(0, 120);
  const auto ran_then = router.seen();
  EXPECT_EQ(std::count_if(ran_then.begin(), ran_then.end(), [](const std::string& call) { return call.starts_with("echo"); }),
            0)
      << "the refused large call ran";

  // The pages read (and the scripts go): nothing is owed, and large answers are built again.
  for (auto& socket : sockets) {
    boost::beast::flat_buffer frame;
    socket->read(frame);
    const auto answer = nlohmann::json::parse(boost::beast::buffers_to_string(frame.data()));
    if (answer.contains("error")) {
      EXPECT_EQ(answer["error"], busy);
      EXPECT_EQ(answer["status"], 500);
    } else {
      EXPECT_EQ(answer["ok"].get_ref<const std::string&>().size(), kAnswerBytes);
    }
  }
  posts.clear();
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (host->answer_bytes_owed_for_test() != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(host->answer_bytes_owed_for_test(), 0u);
  sockets.front()->write(boost::asio::buffer(R"({"id":2,"cmd":"db_query","args":)" + big_args + "}"));
  boost::beast::flat_buffer frame;
  sockets.front()->read(frame);
  const auto again = nlohmann::json::parse(boost::beast::buffers_to_string(frame.data()));
  ASSERT_TRUE(again.contains("ok")) << again.dump().substr(0, 120);
  EXPECT_EQ(again["ok"].get_ref<const std::string&>().size(), kAnswerBytes);
}

using PageSocketClient = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

// A page socket of `channel`, open and ready to send calls.
std::unique_ptr<PageSocketClient> open_page_socket(boost::asio::io_context& io, unsigned short port,
                                                   const std::string& channel) {
  auto socket = std::make_unique<PageSocketClient>(io);
  socket->next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
  socket->set_option(boost::beast::websocket::stream_base::decorator(
      [](boost::beast::websocket::request_type& request) { request.set("X-Tamrix-Token", kToken); }));
  socket->handshake("127.0.0.1:" + std::to_string(port), "/__shell/ws?channel=" + channel);
  socket->text(true);
  socket->read_message_max(64u * 1024u * 1024u);
  return socket;
}

void ask(PageSocketClient& socket, int id, const std::string& command, std::size_t answer_bytes) {
  socket.write(boost::asio::buffer(R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + command + R"(","args":{"n":)" +
                                   std::to_string(answer_bytes) + "}}"));
}

nlohmann::json read_answer(PageSocketClient& socket) {
  boost::beast::flat_buffer frame;
  socket.read(frame);
  return nlohmann::json::parse(boost::beast::buffers_to_string(frame.data()));
}

// Waits, within a generous limit, until the host owes `wanted` in all (or more, with `at_least`).
bool owes_in_time(const LoopbackHost& host, std::size_t wanted, bool at_least) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    const std::size_t owed = host.answer_bytes_owed_for_test();
    if (at_least ? owed >= wanted : owed == wanted) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

constexpr std::size_t kUnreadAnswer = 20'000'000;

// A POST /ipc call of `channel` whose answer is left unread, on a connection kept open.
std::unique_ptr<boost::asio::ip::tcp::socket> post_unread(boost::asio::io_context& io, unsigned short port,
                                                          const std::string& channel, std::size_t answer_bytes) {
  auto socket = std::make_unique<boost::asio::ip::tcp::socket>(io);
  socket->connect({boost::asio::ip::make_address("127.0.0.1"), port});
  const std::string args = R"({"n":)" + std::to_string(answer_bytes) + "}";
  const std::string request = "POST /ipc/db_query HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nX-Tamrix-Token: " + kToken + "\r\nX-Tamrix-Channel: " + channel +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(args.size()) +
                              "\r\n\r\n" + args;
  boost::asio::write(*socket, boost::asio::buffer(request));
  return socket;
}

// 16 page sockets that each owed a 20 MB answer they never read once made every page's read,
// even of one row, answer busy for five minutes: the bound in all was one pool. Whether they are
// 16 pages or one page's 16 connections, another page's one-row read answers.
TEST_F(LoopbackHostTest, OnePagesUnreadAnswersNeverRefuseAnotherPagesRead) {
  enum class Way { PagesSockets, OnePagesSockets, OnePagesPosts };
  struct Case {
    const char* name;
    Way way;
  };
  for (const Case& c : {Case{"16 pages' sockets", Way::PagesSockets}, Case{"one page's 16 sockets", Way::OnePagesSockets},
                        Case{"one page's 16 POST connections", Way::OnePagesPosts}}) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    std::vector<std::unique_ptr<PageSocketClient>> sockets;
    std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> posts;
    for (int i = 0; i < 16; ++i) {
      const std::string channel = c.way == Way::PagesSockets ? "hoard-" + std::to_string(i + 1) : "hoard-1";
      int fd = -1;
      if (c.way == Way::OnePagesPosts) {
        posts.push_back(post_unread(io, host->port(), channel, kUnreadAnswer));
        fd = posts.back()->native_handle();
      } else {
        sockets.push_back(open_page_socket(io, host->port(), channel));
        ask(*sockets.back(), 1, "db_query", kUnreadAnswer);
        fd = sockets.back()->next_layer().native_handle();
      }
      // One page's further calls on its sockets wait in its queue once it owes its share.
      if (c.way == Way::OnePagesSockets && i >= 7) continue;
      // Its answer (or refusal) is on its way before the next asks, so the host's count is settled.
      const std::string head = peek_answer(fd);
      ASSERT_TRUE(head.find(R"("ok":"xxxx)") != std::string::npos || head.find(R"("error":)") != std::string::npos ||
                  head.starts_with("HTTP/1.1 200") || head.starts_with("HTTP/1.1 500"))
          << head.substr(0, 120);
    }
    ASSERT_GE(host->answer_bytes_owed_for_test(), 7 * kUnreadAnswer);

    auto till = open_page_socket(io, host->port(), "till-1");
    ask(*till, 1, "db_query", 10);
    EXPECT_EQ(read_answer(*till), nlohmann::json::parse(R"({"id":1,"ok":"xxxxxxxxxx"})"));

    // Connections that drop owe nothing any more.
    sockets.clear();
    posts.clear();
    EXPECT_TRUE(owes_in_time(*host, 0, false)) << host->answer_bytes_owed_for_test();
  }
}

// A page owing its share is refused busy for a further large answer (which runs nothing), while
// its count still answers and another page's large read is answered in full.
TEST_F(LoopbackHostTest, APageOwingItsShareIsRefusedWhileAnotherIsNot) {
  boost::asio::io_context io;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> unread;
  constexpr int kWithinShare = 7;  // 140 MB: past a page's 128 MiB
  for (int i = 0; i < kWithinShare; ++i) {
    unread.push_back(post_unread(io, host->port(), "hog-1", kUnreadAnswer));
    ASSERT_TRUE(peek_answer(unread.back()->native_handle()).starts_with("HTTP/1.1 200"));
  }
  ASSERT_TRUE(owes_in_time(*host, kWithinShare * kUnreadAnswer, true));

  auto hog = open_page_socket(io, host->port(), "hog-1");
  ask(*hog, 1, "db_query", kUnreadAnswer);
  const auto refused = read_answer(*hog);
  EXPECT_EQ(refused["error"], std::string(kAnswersBusyText)) << refused.dump().substr(0, 120);
  EXPECT_EQ(refused["status"], 500);
  ask(*hog, 2, "db_count", 0);
  EXPECT_EQ(read_answer(*hog), nlohmann::json::parse(R"({"id":2,"ok":7})"));
  const auto ran = router.seen();
  EXPECT_EQ(std::count_if(ran.begin(), ran.end(), [](const std::string& call) { return call.starts_with("db_query"); }),
            kWithinShare)
      << "the refused read ran";

  auto other = open_page_socket(io, host->port(), "page-2");
  ask(*other, 1, "db_query", kUnreadAnswer);
  const auto answered = read_answer(*other);
  ASSERT_TRUE(answered.contains("ok")) << answered.dump().substr(0, 120);
  EXPECT_EQ(answered["ok"].get_ref<const std::string&>().size(), kUnreadAnswer);
}

// A page that sent its close frame and kept its connection open once held 140 MB of answers it
// would never read until the connection dropped. Its close frame gives them back at once: those
// queued and the one being written, though its calls were paused for owing past its share.
TEST_F(LoopbackHostTest, AClosedPageSocketGivesBackWhatItWasOwedWithoutItsConnectionDropping) {
  boost::asio::io_context io;
  auto socket = open_page_socket(io, host->port(), "leaving-1");
  constexpr int kAnswers = 7;  // 140 MB: past a page's 128 MiB, so its calls are paused
  for (int id = 1; id <= kAnswers; ++id) ask(*socket, id, "big", kUnreadAnswer);
  ASSERT_TRUE(owes_in_time(*host, kAnswers * kUnreadAnswer, true)) << host->answer_bytes_owed_for_test();

  // A masked close frame (1000, normal), written as is: the page reads nothing and keeps the
  // connection open.
  const std::array<unsigned char, 8> close_frame{0x88, 0x82, 0, 0, 0, 0, 0x03, 0xE8};
  boost::asio::write(socket->next_layer(), boost::asio::buffer(close_frame));
  EXPECT_TRUE(owes_in_time(*host, 0, false)) << host->answer_bytes_owed_for_test();
}

// 63 MB of arguments once held every other caller for over a minute while the io thread read
// and decoded them. Large calls are decoded and run off it: while one is in the router, another
// caller's call answers within a second.
TEST_F(LoopbackHostTest, AValidCallAnswersWhileA63MegabyteCallRuns) {
  const std::string big = R"({"x":")" + std::string(63u * 1024u * 1024u, 'a') + R"("})";
  auto running = std::async(std::launch::async, [&] {
    return TestHttpClient("127.0.0.1", host->port()).post("/ipc/hold", with_token(), big, "application/json");
  });
  {
    std::unique_lock lock(router.mutex);
    router.changed.wait(lock, [&] { return !router.calls.empty() && router.calls.back().starts_with("hold"); });
  }
  std::chrono::steady_clock::duration slowest{};
  for (int i = 0; i < 3; ++i) {
    const auto started = std::chrono::steady_clock::now();
    auto answer = client->post("/ipc/echo", with_token(), R"({"n":1})", "application/json");
    slowest = std::max(slowest, std::chrono::steady_clock::now() - started);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 200);
  }
  EXPECT_LT(slowest, 1s);
  {
    std::lock_guard lock(router.mutex);
    router.released = true;
  }
  router.changed.notify_all();
  auto answer = running.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, std::to_string(big.size()));
}

TEST(LoopbackHostBind, ABusyPortEndsTheStartWithAMessage) {
  HostOptions first;
  first.token = kToken;
  first.events = std::make_shared<EventStreams>();
  auto taken = LoopbackHost::bind(first);
  ASSERT_TRUE(taken);
  HostOptions second = first;
  second.port = (*taken)->port();
  auto refused = LoopbackHost::bind(second);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("TAMRIX_UI_PORT"), std::string::npos);
}

TEST(LaunchSettings, ReadsPortAndTokenFromTheEnvironment) {
  struct Case {
    const char* port;
    const char* token;
    bool ok;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, true},          {"0", nullptr, true},       {"65535", "abcdefghijklmnop", true},
      {"65536", nullptr, false},         {"-1", nullptr, false},     {"80x", nullptr, false},
      {nullptr, "short", false},         {nullptr, "has space in it!!", false},
  };
  for (const auto& c : cases) {
    c.port ? ::setenv(kUiPortVariable, c.port, 1) : ::unsetenv(kUiPortVariable);
    c.token ? ::setenv(kLaunchTokenVariable, c.token, 1) : ::unsetenv(kLaunchTokenVariable);
    auto settings = launch_settings_from_environment();
    EXPECT_EQ(settings.ok(), c.ok) << (c.port ? c.port : "-") << " " << (c.token ? c.token : "-");
    if (settings && !c.token) {
      EXPECT_EQ(settings->token.size(), 64u);
    }
  }
  ::unsetenv(kUiPortVariable);
  ::unsetenv(kLaunchTokenVariable);
  EXPECT_EQ(launch_settings_from_environment()->port, kDefaultUiPort);
  EXPECT_NE(random_launch_token().value(), random_launch_token().value());
}

}  // namespace
}  // namespace tamrix::app
