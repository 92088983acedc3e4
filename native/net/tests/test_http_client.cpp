// The shared client itself: proxies taken from the environment and used, TLS verified
// against the system's trust store, and many requests at once on one client.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/ssl.hpp>

#include "loopback_server.h"
#include "net/http_client.h"
#include "net/net_request.h"

namespace tamrix::net {
namespace {

using nlohmann::ordered_json;

TEST(HttpClientProxies, ReadFromEitherCaseUpperFirst) {
  const char* names[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                         "ALL_PROXY",  "all_proxy",  "NO_PROXY",    "no_proxy"};
  // Values inherited from the machine running the tests would otherwise decide the result.
  for (const char* name : names) ::unsetenv(name);
  ::setenv("http_proxy", "http://lower:1", 1);
  ::setenv("HTTPS_PROXY", "http://upper:2", 1);
  ::setenv("https_proxy", "http://lower:2", 1);
  ::setenv("all_proxy", "socks5://lower:3", 1);
  ::setenv("NO_PROXY", "", 1);  // empty counts as unset
  ::setenv("no_proxy", "intranet.example", 1);
  // The four settings cover different cases: http and all exist only in lower case, https exists
  // in both with different values, and no_proxy has an empty upper-case form that must fall
  // through to the lower-case one.
  const ProxySettings settings = ProxySettings::from_environment();
  // The values are already copied into settings, so the variables can go before the checks; left
  // set, they would remain for later tests in the same process.
  for (const char* name : names) ::unsetenv(name);

  EXPECT_EQ(settings.http, "http://lower:1");
  EXPECT_EQ(settings.https, "http://upper:2");
  EXPECT_EQ(settings.all, "socks5://lower:3");
  EXPECT_EQ(settings.no_proxy, "intranet.example");
}

TEST(HttpClientProxies, RequestsGoThroughTheConfiguredProxy) {
  // The "proxy" answers the request itself; what matters is that it received it, in the
  // absolute form a proxy gets.
  testing::RawCaptureServer proxy("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  HttpClientOptions options;
  options.proxies.http = proxy.origin();
  options.resolve_overrides = {"relay.test:9:127.0.0.1"};  // no name lookup even if the proxy were skipped
  auto client = build_http_client(options).value();
  HttpRequest request;
  request.url = "http://relay.test:9/via-proxy";
  request.timeout = std::chrono::milliseconds(5000);
  const auto response = client->send(request);
  // Has to stop the test on failure: proxy.request() below joins a thread that could still be
  // waiting in accept() if the client never connected.
  ASSERT_TRUE(response.ok()) << response.error().description;
  EXPECT_EQ(response.value().body, "ok");
  // rfind with position 0 can only match at the start, so this is a prefix test. A request sent
  // directly would begin with "GET /via-proxy" instead.
  EXPECT_EQ(proxy.request().rfind("GET http://relay.test:9/via-proxy HTTP/1.1\r\n", 0), 0u) << proxy.request();
}

// A self-signed certificate for "tls.test", which no system trust store knows.
struct SelfSigned {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();

  SelfSigned() {
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    // Valid from now for 3600 seconds, so expiry doesn't explain a refusal during the test.
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    // The returned name belongs to the certificate, so adding an entry edits the certificate in
    // place and nothing is freed separately.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("tls.test"), -1, -1, 0);
    // Using the subject as issuer, together with signing by the same key, is what makes the
    // certificate self-signed.
    X509_set_issuer_name(cert, name);
    // Signing comes last because the signature covers the fields set above; a later change would
    // invalidate it.
    X509_sign(cert, key, EVP_sha256());
  }
  ~SelfSigned() {
    // The certificate and the SSL context hold their own references to what they were given, so
    // these calls release only this struct's share.
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TEST(HttpClientTls, UntrustedCertificateIsRefused) {
  using boost::asio::ip::tcp;
  SelfSigned identity;
  boost::asio::ssl::context tls(boost::asio::ssl::context::tls_server);
  ASSERT_EQ(SSL_CTX_use_certificate(tls.native_handle(), identity.cert), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey(tls.native_handle(), identity.key), 1);
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port, which is read back for the URL and the resolve
  // override.
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const int port = acceptor.local_endpoint().port();
  // One connection: a handshake that completes would mean the client took the certificate.
  std::atomic<int> handshakes{0};
  std::thread thread([&] {
    tcp::socket socket(io);
    boost::system::error_code ec;
    acceptor.accept(socket, ec);
    if (ec) return;
    // The stream only refers to the socket, which is declared earlier and so outlives it.
    boost::asio::ssl::stream<tcp::socket&> stream(socket, tls);
    stream.handshake(boost::asio::ssl::stream_base::server, ec);
    if (!ec) ++handshakes;
  });

  const std::string origin = "https://tls.test:" + std::to_string(port);
  auto client = build_http_client(HttpClientOptions{{}, {"tls.test:" + std::to_string(port) + ":127.0.0.1"}}).value();
  // Listing the test's own origin gets the request past the URL guard, leaving the certificate as
  // the reason for failure.
  const RequestAllowList list({origin});
  const auto result = net_request(RelayContext{*client, list}, {origin + "/", "GET", {}, std::nullopt, 5000});
  ::shutdown(acceptor.native_handle(), SHUT_RDWR);  // ends a wait for a connection that never came
  // The join precedes every later ASSERT, because one that fails returns from the test and
  // destroying a joinable thread terminates the process. It also makes the handshake count final.
  thread.join();

  ASSERT_TRUE(result.ok()) << result.error();
  // A transport failure comes back as a successful relay result with status 500 and the reason
  // under data.error.
  EXPECT_EQ(result.value()["status"], 500);
  EXPECT_NE(result.value()["data"]["error"].get<std::string>().find("certificate"), std::string::npos)
      << result.value()["data"]["error"];
  EXPECT_EQ(handshakes, 0);
}

TEST(HttpClientBodyCap, ABodyAboveTheRequestsCapFailsTheRequest) {
  testing::LoopbackServer server;
  server.on("GET", R"(/bytes/(\d+))", [](const testing::Request& req, testing::Response& res) {
    res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "text/plain");
  });
  server.on("GET", R"(/chunked/(\d+))", [](const testing::Request& req, testing::Response& res) {
    const std::size_t total = std::stoul(req.matches[1]);
    // Without a declared length the client can't refuse up front and has to count what arrives.
    // For 1001 the pieces are 300, 300, 300 and 101, so the cap of 1000 is crossed only in the
    // last one. The writer captures total by value and needs nothing from the handler's scope.
    res.set_stream(std::nullopt, "text/plain", [total](testing::BodyWriter& out) {
      for (std::size_t sent = 0; sent < total;) {
        const std::size_t piece = std::min<std::size_t>(300, total - sent);
        if (!out.write(std::string(piece, 'x'))) return false;
        sent += piece;
      }
      return true;
    });
  });
  server.start();
  auto client = build_http_client(HttpClientOptions{}).value();
  const struct {
    const char* path;
    bool fits;
  } cases[] = {{"/bytes/1000", true}, {"/bytes/1001", false}, {"/chunked/1000", true}, {"/chunked/1001", false}};
  // The limit is inclusive: exactly 1000 bytes pass and 1001 fail, with or without a declared
  // length.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HttpRequest request;
    request.url = server.origin() + c.path;
    request.max_body_bytes = 1000;
    const auto response = client->send(request);
    if (c.fits) {
      ASSERT_TRUE(response.ok()) << response.error().description;
      EXPECT_EQ(response.value().body, std::string(1000, 'x'));
    } else {
      ASSERT_FALSE(response.ok());
      EXPECT_EQ(response.error().description, "Response body larger than 1000 bytes");
      // Exceeding the cap must stay distinguishable from a timeout.
      EXPECT_FALSE(response.error().timed_out);
    }
  }
  // A body handed over chunk by chunk is not capped.
  HttpRequest streamed;
  streamed.url = server.origin() + "/chunked/5000";
  streamed.max_body_bytes = 1000;
  std::size_t received = 0;
  streamed.on_body_chunk = [&](const HttpResponse&, std::string_view chunk) {
    received += chunk.size();
    return true;
  };
  // The same cap of 1000 is set, yet all 5000 bytes must reach the callback.
  ASSERT_TRUE(client->send(streamed).ok());
  EXPECT_EQ(received, 5000u);
}

TEST(HttpClientCancel, CancellingEndsATransferInFlightAndRefusesNewOnes) {
  testing::LoopbackServer server;
  server.on("GET", "/slow", [](const testing::Request&, testing::Response& res) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    res.set_content("late", "text/plain");
  });
  server.start();
  auto client = build_http_client(HttpClientOptions{}).value();
  HttpRequest request;
  request.url = server.origin() + "/slow";
  // Filled by the caller thread and read only after join(), which both orders the accesses and
  // guarantees that it holds a value.
  std::optional<Expected<HttpResponse, HttpFailure>> answer;
  const auto started = std::chrono::steady_clock::now();
  std::thread caller([&] { answer.emplace(client->send(request)); });
  // Gives the request time to reach the handler, so that the cancel hits a running transfer and
  // not one yet to start.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  client->cancel_transfers();
  caller.join();
  // The handler sleeps for 5 seconds, so returning in under 4 shows that the cancel ended the wait
  // and not the server's answer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  ASSERT_FALSE(answer->ok());
  EXPECT_EQ(answer->error().description, HttpClient::kCancelledDescription);
  // Cancelling is lasting: the client refuses later sends with the same description.
  const auto refused = client->send(request);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().description, HttpClient::kCancelledDescription);
}

TEST(HttpClientConcurrency, ManyCallersShareOneClient) {
  testing::LoopbackServer server;
  server.on("GET", R"(/n/(\d+))", [](const testing::Request& req, testing::Response& res) {
    res.set_content(req.matches[1], "text/plain");
  });
  server.start();
  auto client = build_http_client(HttpClientOptions{}).value();
  std::atomic<int> right{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 12; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        HttpRequest request;
        // Since i stays below 10, t * 100 + i is unique to each request: caller 3 sends 307 for i
        // == 7. An answer delivered to the wrong caller therefore shows up as a mismatch.
        request.url = server.origin() + "/n/" + std::to_string(t * 100 + i);
        const auto response = client->send(request);
        if (response.ok() && response.value().body == std::to_string(t * 100 + i)) ++right;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  // 12 callers times 10 requests; a failed or mixed-up answer leaves the count short.
  EXPECT_EQ(right, 120);
}

}  // namespace
}  // namespace tamrix::net
