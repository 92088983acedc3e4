// The shared client itself: proxies taken from the environment and used, TLS verified
// against the system's trust store, and many requests at once on one client.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "loopback_server.h"
#include "net/http_client.h"
#include "net/net_request.h"

namespace tamrix::net {
namespace {

using nlohmann::ordered_json;

TEST(HttpClientProxies, ReadFromEitherCaseUpperFirst) {
  const char* names[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                         "ALL_PROXY",  "all_proxy",  "NO_PROXY",    "no_proxy"};
  for (const char* name : names) ::unsetenv(name);
  ::setenv("http_proxy", "http://lower:1", 1);
  ::setenv("HTTPS_PROXY", "http://upper:2", 1);
  ::setenv("https_proxy", "http://lower:2", 1);
  ::setenv("all_proxy", "socks5://lower:3", 1);
  ::setenv("NO_PROXY", "", 1);  // empty counts as unset
  ::setenv("no_proxy", "intranet.example", 1);
  const ProxySettings settings = ProxySettings::from_environment();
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
  ASSERT_TRUE(response.ok()) << response.error().description;
  EXPECT_EQ(response.value().body, "ok");
  EXPECT_EQ(proxy.request().rfind("GET http://relay.test:9/via-proxy HTTP/1.1\r\n", 0), 0u) << proxy.request();
}

// A self-signed certificate for "tls.test", which no system trust store knows.
struct SelfSigned {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();

  SelfSigned() {
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("tls.test"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
  }
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TEST(HttpClientTls, UntrustedCertificateIsRefused) {
  SelfSigned identity;
  httplib::SSLServer server(identity.cert, identity.key);
  std::atomic<int> handled{0};
  server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    ++handled;
    res.set_content("secret", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const std::string origin = "https://tls.test:" + std::to_string(port);
  auto client = build_http_client(HttpClientOptions{{}, {"tls.test:" + std::to_string(port) + ":127.0.0.1"}}).value();
  const RequestAllowList list({origin});
  const auto result = net_request(RelayContext{*client, list}, {origin + "/", "GET", {}, std::nullopt, 5000});
  server.stop();
  thread.join();

  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value()["status"], 500);
  EXPECT_NE(result.value()["data"]["error"].get<std::string>().find("certificate"), std::string::npos)
      << result.value()["data"]["error"];
  EXPECT_EQ(handled, 0);
}

TEST(HttpClientBodyCap, ABodyAboveTheRequestsCapFailsTheRequest) {
  testing::LoopbackServer server;
  server.on("GET", R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "text/plain");
  });
  server.on("GET", R"(/chunked/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const std::size_t total = std::stoul(req.matches[1]);
    res.set_chunked_content_provider("text/plain", [total, sent = std::size_t{0}](size_t, httplib::DataSink& sink) mutable {
      if (sent == total) {
        sink.done();
        return true;
      }
      const std::size_t piece = std::min<std::size_t>(300, total - sent);
      sent += piece;
      return sink.write(std::string(piece, 'x').data(), piece);
    });
  });
  server.start();
  auto client = build_http_client(HttpClientOptions{}).value();
  const struct {
    const char* path;
    bool fits;
  } cases[] = {{"/bytes/1000", true}, {"/bytes/1001", false}, {"/chunked/1000", true}, {"/chunked/1001", false}};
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
  ASSERT_TRUE(client->send(streamed).ok());
  EXPECT_EQ(received, 5000u);
}

TEST(HttpClientConcurrency, ManyCallersShareOneClient) {
  testing::LoopbackServer server;
  server.on("GET", R"(/n/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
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
        request.url = server.origin() + "/n/" + std::to_string(t * 100 + i);
        const auto response = client->send(request);
        if (response.ok() && response.value().body == std::to_string(t * 100 + i)) ++right;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(right, 120);
}

}  // namespace
}  // namespace tamrix::net
