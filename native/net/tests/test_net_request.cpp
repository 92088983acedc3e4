// The request relay against loopback servers: what goes out (body, headers, Origin), how
// redirects are followed and guarded, and how answers and failures come back.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.h"
#include "net/net_request.h"

namespace tamrix::net {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::LoopbackServer;

// Walks the object in its stored order. An ordered_json keeps the order of insertion, so comparing
// this list with an expected one checks the order of the keys as well as their names.
std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// GoogleTest builds a new fixture for each test, so the server's request log starts empty every
// time. Within one test the log grows, which is why tests that loop count requests relative to a
// number taken beforehand.
class NetRequestTest : public ::testing::Test {
 protected:
  // Registers the routes, then starts the server, and only then builds what depends on its port:
  // the relay origin, the allow-list and the client's name override.
  void SetUp() override {
    for (const char* method : {"GET", "POST", "PUT"}) {
      server_.on(method, "/echo", [](const testing::Request&, testing::Response& res) { res.set_content("done", "text/plain"); });
    }
    server_.on("GET", R"(/status/(\d+))", [](const testing::Request& req, testing::Response& res) {
      res.status = std::stoi(req.matches[1]);
    });
    // /redirect/<code>?to=<location>; without "to" there is no Location at all.
    const auto redirect = [](const testing::Request& req, testing::Response& res) {
      // The code in the path becomes the status as it stands, so one route serves all the redirect
      // kinds the tests ask for.
      res.status = std::stoi(req.matches[1]);
      if (req.has_param("to")) res.set_header("Location", req.param("to"));
      res.set_content("redirect body", "text/plain");
    };
    // Both methods are needed on the same path: after a 303 the relay arrives here with GET, and
    // after a 307 or 308 it would arrive with POST.
    server_.on("GET", R"(/redirect/(\d+))", redirect);
    server_.on("POST", R"(/redirect/(\d+))", redirect);
    // Points at itself, so a chain that starts here ends only when the relay gives up.
    server_.on("GET", "/loop", [](const testing::Request&, testing::Response& res) { res.set_redirect("/loop", 302); });
    server_.on("GET", "/dir1/start", [](const testing::Request&, testing::Response& res) {
      res.set_redirect("/dir2/middle", 302);
    });
    server_.on("GET", "/dir2/middle", [](const testing::Request&, testing::Response& res) {
      res.status = 302;
      res.set_header("Location", "target");  // relative: resolves against the first URL
    });
    // The two targets differ only in their body, which tells a test which base the relative
    // "target" was resolved against: "dir1" for the first URL, "dir2" for the one that sent the
    // redirect.
    server_.on("GET", "/dir1/target", [](const testing::Request&, testing::Response& res) { res.set_content("dir1", "text/plain"); });
    server_.on("GET", "/dir2/target", [](const testing::Request&, testing::Response& res) { res.set_content("dir2", "text/plain"); });
    // Answers with the type, body and optional status named in the query, so a test can set up an
    // answer from its URL alone.
    server_.on("GET", "/typed", [](const testing::Request& req, testing::Response& res) {
      if (req.has_param("status")) res.status = std::stoi(req.param("status"));
      res.set_content(req.param("body"), req.param("type").c_str());
    });
    server_.on("GET", "/headers", [](const testing::Request&, testing::Response& res) {
      res.set_header("X-Twice", "first");
      res.set_header("X-Twice", "second");
      res.set_header("X-Mixed-Case", "kept");
      // The two bytes after "caf" are the UTF-8 form of an accented letter and lie outside ASCII,
      // which makes the whole value one the relay leaves out.
      res.set_header("X-Not-Ascii", "caf\xc3\xa9");
      res.status = 418;
    });
    server_.on("GET", "/slow", [this](const testing::Request&, testing::Response& res) {
      server_.hold();
      res.set_content("late", "text/plain");
    });
    server_.on("GET", "/broken-body", [](const testing::Request&, testing::Response& res) {
      // Announces 1000 bytes but writes only the 7 of "partial", so the client has a complete head
      // and a body that falls short of its length.
      res.set_stream(1000, "text/plain", [](testing::BodyWriter& out) {
        out.write("partial");
        return false;  // drops the connection halfway through the body
      });
    });
    // Just over the cap, declared up front and streamed without a length.
    server_.on("GET", "/oversized-declared", [](const testing::Request&, testing::Response& res) {
      // The declared length is a single byte over the cap, the smallest body that must be refused.
      res.set_stream(kMaxResponseBodyBytes + 1, "application/octet-stream", [](testing::BodyWriter& out) {
        static const std::string zeros(1 << 20, '0');
        for (std::size_t sent = 0; sent < kMaxResponseBodyBytes + 1;) {
          // The last piece is cut to what remains, so the total matches the declared length
          // exactly. With a cap of 64 MiB that is 64 full pieces of 1 MiB and then one of 1 byte.
          const std::size_t piece = std::min(zeros.size(), kMaxResponseBodyBytes + 1 - sent);
          if (!out.write(std::string_view(zeros).substr(0, piece))) return false;
          sent += piece;
        }
        return true;
      });
    });
    server_.on("GET", "/oversized-chunked", [](const testing::Request&, testing::Response& res) {
      // With no length given, the relay cannot refuse this body from its head and has to count the
      // bytes as they come in.
      res.set_stream(std::nullopt, "text/plain", [](testing::BodyWriter& out) {
        static const std::string zeros(1 << 20, '0');
        // The test is "<=", so one more piece goes out when the sum equals the cap. With a cap of
        // 64 MiB the pieces add up to 65 MiB.
        for (std::size_t sent = 0; sent <= kMaxResponseBodyBytes; sent += zeros.size()) {
          if (!out.write(zeros)) return false;
        }
        return true;
      });
    });
    server_.start();

    // "relay.test" is a name that is not local (so the Origin rule applies) pinned to loopback.
    relay_origin_ = "http://relay.test:" + std::to_string(server_.port());
    // Both names lead to the same server, but each origin has to be listed by itself: one is local
    // and gets no Origin header, the other is not and does.
    allow_list_ = RequestAllowList({server_.origin(), relay_origin_});
    HttpClientOptions options;
    // This is libcurl's "host:port:address" form. The override holds only for that port, so it has
    // to be the one the server was given at its start.
    options.resolve_overrides = {"relay.test:" + std::to_string(server_.port()) + ":127.0.0.1"};
    client_ = build_http_client(options).value();
  }

  // Hands back the raw outcome, for tests that expect a rejection: an error means the call was
  // rejected, a value means it was answered, even if that answer reports a failure.
  Expected<ordered_json, std::string> call(NetRequestParams params) {
    return net_request(RelayContext{*client_, allow_list_}, params);
  }

  // For tests that expect an answer, including one with "ok" false. A rejection is recorded as a
  // test failure and gives a null json, and reading a key from a const null json throws, so such a
  // test does not run on with made-up values.
  ordered_json answer(NetRequestParams params) {
    auto result = call(std::move(params));
    EXPECT_TRUE(result.ok()) << result.error();
    return result ? result.value() : ordered_json();
  }

  // Declared first and therefore destroyed last, after the client that talks to it.
  LoopbackServer server_;
  std::string relay_origin_;
  RequestAllowList allow_list_;
  std::shared_ptr<HttpClient> client_;
};

TEST_F(NetRequestTest, BodiesGoOutAsGivenWithoutAddedHeaders) {
  const std::string big(2 * 1024 * 1024, 'x');  // large enough for libcurl to want "Expect"
  struct Case {
    const char* method;
    std::optional<json> body;
    std::string sent;
    const char* length;  // the Content-Length seen, "" for none
  };
  // A json string goes out as its bare text, other json as its compact dump. The first case gives
  // {"a":"x","b":2}, 15 bytes, with "a" first because nlohmann::json sorts its keys. A null body
  // and a missing one both send a length of 0 with POST, while GET drops its body and sends no
  // length.
  const Case cases[] = {
      {"POST", json{{"b", 2}, {"a", "x"}}, R"({"a":"x","b":2})", "15"},
      {"POST", json("plain \"text\""), "plain \"text\"", "12"},
      {"PUT", json(big), big, "2097152"},
      {"POST", json(nullptr), "", "0"},
      {"POST", std::nullopt, "", "0"},
      {"GET", json("ignored"), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.length);
    const auto before = server_.requests().size();
    const auto result = answer({server_.origin() + "/echo", c.method, {}, c.body, std::nullopt});
    EXPECT_EQ(result["status"], 200);
    const auto requests = server_.requests();
    // Exactly one more request, so the body was not sent twice. The check is fatal because the
    // next line reads the last entry.
    ASSERT_EQ(requests.size(), before + 1);
    const auto& seen = requests.back();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.body.size(), c.sent.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of up to 2 MiB; the
    // size check before it gives the readable hint.
    EXPECT_TRUE(seen.body == c.sent);
    EXPECT_EQ(seen.header("Content-Length"), c.length);
    EXPECT_FALSE(seen.has_header("Content-Type"));
    EXPECT_FALSE(seen.has_header("Expect"));
    EXPECT_FALSE(seen.has_header("User-Agent"));
    EXPECT_EQ(seen.header("Accept"), "*/*");
    EXPECT_FALSE(seen.has_header("Origin"));  // 127.0.0.1 is local
  }
}

TEST_F(NetRequestTest, MethodAndEmptyHeaderGoOutAsWritten) {
  // A lower-case method is an extension method spelled as given, and carries its body;
  // an empty header value is still sent.
  testing::RawCaptureServer raw("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  // The capture server has its own port, which the fixture's allow-list does not hold, so this
  // call needs a list of its own and goes to net_request directly.
  const RequestAllowList list({raw.origin()});
  const auto result = net_request(RelayContext{*client_, list},
                                  {raw.origin() + "/x", "post", {{"X-Empty", ""}}, json("abc"), {}});
  ASSERT_TRUE(result.ok()) << result.error();
  const std::string request = raw.request();
  // rfind with position 0 can match only at the start, so this checks the request line as a
  // prefix, with "post" still in lower case.
  EXPECT_EQ(request.rfind("post /x HTTP/1.1\r\n", 0), 0u) << request;
  // The line ends right after the colon. A client that drops headers without a value would fail
  // here.
  EXPECT_NE(request.find("\r\nX-Empty:\r\n"), std::string::npos) << request;
  EXPECT_EQ(request.substr(request.size() - 3), "abc");
}

TEST_F(NetRequestTest, CallerHeadersAndTheOriginRule) {
  // A target outside the local network gets the web app's Origin...
  answer({relay_origin_ + "/echo", "POST", {{"Content-Type", "application/json"}}, json{{"k", 1}}, {}});
  auto seen = server_.requests().back();
  EXPECT_EQ(seen.header("Origin"), "https://tamrix-pos.pages.dev");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.body, R"({"k":1})");

  // ...unless the caller brings its own, in any case, which goes out as given.
  answer({relay_origin_ + "/echo", "GET", {{"ORIGIN", "https://caller.example"}}, std::nullopt, {}});
  seen = server_.requests().back();
  // A count of 1 shows that the default Origin was not added beside the caller's, although the
  // caller spelled the name in capitals.
  EXPECT_EQ(seen.headers.count("Origin"), 1u);
  EXPECT_EQ(seen.header("Origin"), "https://caller.example");
}

TEST_F(NetRequestTest, HeadersThatCouldSplitTheRequestAreNeverSent) {
  // The first three break the value (CRLF, NUL, a lone LF), the last three the name (a space, a
  // colon, nothing at all). The NUL case passes its length of 3, since a plain literal would end
  // at "a".
  const std::vector<HttpHeader> bad[] = {
      {{"X-Injected", "a\r\nX-Evil: 1"}},
      {{"X-Nul", std::string("a\0b", 3)}},
      {{"X-Lf", "a\nb"}},
      {{"Bad Name", "v"}},
      {{"Bad:Name", "v"}},
      {{"", "v"}},
  };
  for (const auto& headers : bad) {
    // A bad header is answered with status 500 rather than rejected, unlike a target that is not
    // allowed.
    const auto result = answer({server_.origin() + "/echo", "GET", headers, std::nullopt, {}});
    EXPECT_EQ(result["ok"], false);
    EXPECT_EQ(result["status"], 500);
    EXPECT_TRUE(result["data"]["error"].is_string());
    // The error text must not carry the raw line break from the header's value back to the caller.
    EXPECT_EQ(result["data"]["error"].get<std::string>().find("a\r\n"), std::string::npos);
  }
  // Looks at the log once for all the cases above; it can expect an empty log because nothing else
  // in this test sends a request.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(NetRequestTest, RefusedTargetsAreRejectedBeforeSending) {
  for (const std::string url : {"http://8.8.8.8/", "/echo", "http://127.0.0.1:1/echo", "https://evil.example/",
                                "http://api.tamrixpos.com/"}) {
    // Each URL fails in its own way: a public address, a path without a host, loopback on a port
    // that is not listed, and host names that are not listed. The loopback case shows that a
    // listed host does not open its other ports.
    const auto result = call({url, "GET", {}, std::nullopt, {}});
    ASSERT_FALSE(result.ok()) << url;
    EXPECT_EQ(result.error(), "Blocked: Request target not allowed");
  }
}

TEST_F(NetRequestTest, RedirectMethodsFollowTheStatus) {
  struct Case {
    int status;
    const char* next_method;
    bool body_again;
  };
  for (const auto& c : {Case{301, "GET", false}, Case{302, "GET", false}, Case{303, "GET", false},
                        Case{307, "POST", true}, Case{308, "POST", true}}) {
    SCOPED_TRACE(c.status);
    const auto before = server_.requests().size();
    const auto url = server_.origin() + "/redirect/" + std::to_string(c.status) + "?to=/echo";
    const auto result = answer({url, "POST", {{"X-Caller", "1"}}, json("payload"), {}});
    EXPECT_EQ(result["status"], 200);
    EXPECT_EQ(result["data"], "done");
    const auto requests = server_.requests();
    // The redirect itself and one hop after it, and no more.
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests.back().method, c.next_method);
    EXPECT_EQ(requests.back().body, c.body_again ? "payload" : "");
    EXPECT_EQ(requests.back().header("X-Caller"), "1");  // caller headers on every hop
  }

  // 303 then 307: the caller's method comes back for the third request.
  const std::string to_307 = "/redirect/307?to=/echo";
  // The inner target holds its own "?" and "=", so it is encoded to stay one parameter. The chain
  // runs POST /redirect/303, GET /redirect/307, POST /echo: the 307 goes back to the caller's
  // method and body, not to those of the hop before it.
  answer({server_.origin() + "/redirect/303?to=" + testing::url_encode(to_307), "POST", {},
          json("payload"), {}});
  const auto requests = server_.requests();
  // Guards the index two from the end, which would wrap around on a shorter log.
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[requests.size() - 2].method, "GET");
  EXPECT_EQ(requests.back().method, "POST");
  EXPECT_EQ(requests.back().body, "payload");
}

TEST_F(NetRequestTest, RedirectEdges) {
  // Relative Locations resolve against the URL first given, also on the second hop.
  auto result = answer({server_.origin() + "/dir1/start", "GET", {}, std::nullopt, {}});
  EXPECT_EQ(result["data"], "dir1");

  // No Location, or one that is not visible ASCII: answered as it is.
  result = answer({server_.origin() + "/redirect/302", "GET", {}, std::nullopt, {}});
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["status"], 302);
  EXPECT_EQ(result["statusText"], "Found");
  EXPECT_EQ(result["data"], "redirect body");
  result = answer({server_.origin() + "/redirect/301?to=%2Fcaf%C3%A9", "GET", {}, std::nullopt, {}});
  EXPECT_EQ(result["status"], 301);
  // The unreadable Location is also missing from the headers the caller gets, so a 301 can come
  // back without one.
  EXPECT_FALSE(result["headers"].contains("location"));

  // A destination outside the allow-list rejects the call; nothing is sent there.
  for (const char* target : {"https://evil.example/", "http://127.0.0.1:1/", "http://8.8.8.8:8090/", "http://[::1/"}) {
    SCOPED_TRACE(target);
    const auto before = server_.requests().size();
    const auto rejected = call({server_.origin() + "/redirect/302?to=" + testing::url_encode(target),
                                "GET", {}, std::nullopt, {}});
    ASSERT_FALSE(rejected.ok());
    EXPECT_EQ(rejected.error(), "Blocked: Redirect destination not allowed");
    // Only the redirect was requested. This matters most for the targets that the test server
    // could not see itself.
    EXPECT_EQ(server_.requests().size(), before + 1);
  }

  // A loop stops after the hop limit.
  const auto before = server_.requests().size();
  const auto looped = call({server_.origin() + "/loop", "GET", {}, std::nullopt, {}});
  ASSERT_FALSE(looped.ok());
  EXPECT_EQ(looped.error(), "HTTP error: too many redirects");
  // The first request does not count as a hop, so the server sees one more than the limit.
  EXPECT_EQ(server_.requests().size(), before + 1 + kMaxRedirectHops);
}

TEST_F(NetRequestTest, AnswerDataFollowsTheContentType) {
  struct Case {
    const char* type;
    const char* body;
    ordered_json data;
  };
  // Only the first body is parsed; ordered_json compares keys in order, so the expected "a" before
  // "z" shows that parsing sorts them. The type must be application/json in lower case, parameters
  // aside; other types stay text, as do bodies that are empty or do not parse. The stray byte 0xff
  // turns into U+FFFD, three bytes in UTF-8.
  const Case cases[] = {
      {"application/json; charset=utf-8", R"({"z":1,"a":[true,null,2.5]})", ordered_json::parse(R"({"a":[true,null,2.5],"z":1})")},
      {"application/problem+json", R"({"a":1})", R"({"a":1})"},
      {"Application/JSON", R"({"a":1})", R"({"a":1})"},
      {"application/json", "not json", "not json"},
      {"application/json", "", ""},
      {"text/plain", "[1,2]", "[1,2]"},
      {"text/plain", "bad \xff utf8", "bad \xef\xbf\xbd utf8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Type and body are encoded because they hold characters with a meaning in a query, such as
    // "+", "&" or "=", and a byte that is not valid text.
    const std::string url = server_.origin() + "/typed?type=" + testing::url_encode(c.type) +
                            "&body=" + testing::url_encode(c.body);
    const auto result = answer({url, "GET", {}, std::nullopt, {}});
    EXPECT_EQ(result["data"], c.data);
    EXPECT_EQ(result["headers"]["content-type"], c.type);
  }

  const auto empty = answer({server_.origin() + "/status/204", "GET", {}, std::nullopt, {}});
  EXPECT_EQ(empty["ok"], true);
  EXPECT_EQ(empty["statusText"], "No Content");
  EXPECT_EQ(empty["data"], "");

  // A 4xx answer is an answer: ok false, the server's body in data.
  const auto missing = answer({server_.origin() + "/typed?status=404&type=application/json&body=%7B%22error%22%3A1%7D",
                               "GET", {}, std::nullopt, {}});
  EXPECT_EQ(missing["ok"], false);
  EXPECT_EQ(missing["statusText"], "Not Found");
  EXPECT_EQ(missing["data"], ordered_json({{"error", 1}}));
}

TEST_F(NetRequestTest, HeadersFoldToTheLastValueUnderLowerCaseNames) {
  const auto result = answer({server_.origin() + "/headers", "GET", {}, std::nullopt, {}});
  // The order counts here too: the answer's keys must come in exactly this sequence.
  EXPECT_EQ(keys_of(result), (std::vector<std::string>{"ok", "status", "statusText", "headers", "data"}));
  EXPECT_EQ(result["headers"]["x-twice"], "second");
  EXPECT_EQ(result["headers"]["x-mixed-case"], "kept");
  EXPECT_FALSE(result["headers"].contains("x-not-ascii"));
  // Lookups in the json are case-sensitive, so this shows that the server's spelling is replaced
  // and not kept beside the lower-case one.
  EXPECT_FALSE(result["headers"].contains("X-Mixed-Case"));
  // The registered phrase, not the server's ("I'm a teapot" is not registered).
  EXPECT_EQ(result["status"], 418);
  EXPECT_EQ(result["statusText"], "");
}

TEST_F(NetRequestTest, FailedFirstRequestsAreAnsweredNotRejected) {
  // Silence until the time-out.
  const auto timed_out = answer({server_.origin() + "/slow", "GET", {}, std::nullopt, 300});
  EXPECT_EQ(keys_of(timed_out), (std::vector<std::string>{"ok", "status", "statusText", "headers", "data"}));
  EXPECT_EQ(timed_out["ok"], false);
  EXPECT_EQ(timed_out["status"], 408);
  EXPECT_EQ(timed_out["statusText"], "Request Timeout");
  EXPECT_EQ(timed_out["headers"], ordered_json::object());
  ASSERT_TRUE(timed_out["data"]["error"].is_string());
  // On a time-out the status text is the fixed phrase, and the error in "data" is a different,
  // more detailed text.
  EXPECT_NE(timed_out["data"]["error"], "Request Timeout");
  EXPECT_FALSE(timed_out["data"]["error"].get<std::string>().empty());

  // Nobody listening.
  const int port = testing::closed_port();
  // The port has to be on the list, or the call would be rejected as a target not allowed before
  // any connection was tried.
  const RequestAllowList closed({"http://127.0.0.1:" + std::to_string(port)});
  const auto refused = net_request(RelayContext{*client_, closed},
                                   {"http://127.0.0.1:" + std::to_string(port) + "/", "GET", {}, std::nullopt, {}});
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused.value()["status"], 500);
  // Other than for a time-out, the same text stands in both places.
  EXPECT_EQ(refused.value()["statusText"], refused.value()["data"]["error"]);
  EXPECT_FALSE(refused.value()["statusText"].get<std::string>().empty());

  // A body that breaks off after the head: the status stands, the text is empty.
  const auto broken = answer({server_.origin() + "/broken-body", "GET", {}, std::nullopt, 2000});
  // Once the head has arrived, its status is kept: a broken body gives neither a 500 nor the
  // "partial" that did come through.
  EXPECT_EQ(broken["status"], 200);
  EXPECT_EQ(broken["data"], "");
}

TEST_F(NetRequestTest, AnswersAboveTheCapAreRefusedWhileTheyStreamIn) {
  for (const char* path : {"/oversized-declared", "/oversized-chunked"}) {
    SCOPED_TRACE(path);
    // The generous time limit keeps a slow transfer from ending as a 408 before the cap is
    // reached.
    const auto refused = answer({server_.origin() + path, "GET", {}, std::nullopt, 20000});
    // Compares the whole answer, so it also shows that the status 200 and the headers already
    // received are not passed on.
    EXPECT_EQ(refused, ordered_json({{"ok", false},
                                     {"status", 500},
                                     {"statusText", "Response body larger than 64 MiB"},
                                     {"headers", ordered_json::object()},
                                     {"data", {{"error", "Response body larger than 64 MiB"}}}}));
  }
  // The client goes on serving.
  EXPECT_EQ(answer({server_.origin() + "/echo", "GET", {}, std::nullopt, {}})["data"], "done");
}

TEST_F(NetRequestTest, FailedRedirectHopRejects) {
  // The same silence on a first request is answered with 408. Here it comes after a redirect was
  // followed, and the call is rejected instead.
  const auto result = call({server_.origin() + "/redirect/302?to=/slow", "GET", {}, std::nullopt, 300});
  ASSERT_FALSE(result.ok());
  // Only the prefix is fixed; the rest depends on how the hop failed.
  EXPECT_EQ(result.error().rfind("HTTP error: ", 0), 0u) << result.error();
}

// The hub's own port: a private address on 8090 passes the guard without a deployment
// origin and carries no Origin. Another suite may hold 8090 briefly, hence the retry.
TEST(NetRequestHubPort, LocalHubRequestsCarryNoOrigin) {
  LoopbackServer hub;
  hub.on("GET", "/api/mesh/ping", [](const testing::Request&, testing::Response& res) {
    res.set_content(R"({"success":true})", "application/json");
  });
  hub.start_on(8090);
  auto client = build_http_client(HttpClientOptions{}).value();
  // Built without any origins, so only the rules that hold for every list can let the target
  // through.
  const RequestAllowList fixed_only;
  // The method is left out and the request still reaches a route registered for GET alone, so GET
  // is the default.
  const auto result = net_request(RelayContext{*client, fixed_only},
                                  {"http://127.0.0.1:8090/api/mesh/ping", std::nullopt, {}, std::nullopt, {}});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value()["data"], ordered_json({{"success", true}}));
  // Fatal, because the next line reads the first entry.
  ASSERT_EQ(hub.requests().size(), 1u);
  EXPECT_FALSE(hub.requests()[0].has_header("Origin"));
}

}  // namespace
}  // namespace tamrix::net
