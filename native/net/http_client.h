// The one HTTP client of the core (libcurl): shared by the relays and the updater, so all
// outbound requests share its pool of idle connections. Requests block the calling thread;
// callers run them off the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"

namespace tamrix::net {

using HttpHeader = std::pair<std::string, std::string>;

// Bytes 0x20-0x7E and tab: the header values the relays pass on.
bool is_visible_ascii(std::string_view text);

// The proxies to use, taken from the usual environment variables.
struct ProxySettings {
  std::string http;      // for http:// targets; empty: none
  std::string https;     // for https:// targets
  std::string all;       // for either, when the scheme's own is empty
  std::string no_proxy;  // hosts that bypass the proxy (curl's comma-separated form)

  // HTTP_PROXY, HTTPS_PROXY, ALL_PROXY, NO_PROXY, each in upper or else lower case.
  static ProxySettings from_environment();
};

struct HttpClientOptions {
  ProxySettings proxies;
  // "host:port:address" entries that pin a name to an address without asking DNS
  // (lets tests give loopback servers names that are not local).
  std::vector<std::string> resolve_overrides;
};

struct HttpResponse;

// Largest answer body collected in memory (HttpRequest::max_body_bytes by default). A larger
// one is refused while it streams in, before memory grows with it.
inline constexpr std::size_t kMaxResponseBodyBytes = 64 * 1024 * 1024;

struct HttpRequest {
  std::string method = "GET";  // an HTTP token; GET and HEAD never carry a body
  std::string url;             // absolute; re-serialised before it is handed to libcurl
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{30000};
  // Stop reading the body of a 3xx answer that carries a usable Location: it will be
  // followed, and its body is never looked at.
  bool skip_followed_redirect_body = false;
  // When set, the body is handed over chunk by chunk as it arrives instead of being collected
  // in HttpResponse::body (large downloads never sit in memory). `head` carries the status and
  // headers. Answering false stops the transfer. Must not throw.
  std::function<bool(const HttpResponse& head, std::string_view chunk)> on_body_chunk;
  // Cap on a collected body (not on one handed over chunk by chunk): a larger answer fails
  // the request with a description that names the cap.
  std::size_t max_body_bytes = kMaxResponseBodyBytes;
};

struct HttpResponse {
  long status = 0;
  std::vector<HttpHeader> headers;  // in arrival order; names as sent
  std::string body;                 // empty when reading it failed
  // Set when the transfer broke after the head (libcurl's description); a streamed body
  // was then cut short.
  std::optional<std::string> body_error;
};

struct HttpFailure {
  bool timed_out = false;
  std::string description;
};

// The Location of a 3xx answer when its value is visible ASCII.
std::optional<std::string> followable_location(const HttpResponse& response);

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request; never follows redirects. A failure means no answer head arrived, the
  // request was refused before sending, or the answer's body was larger than the request's
  // cap; any other failure after the head gives the answer with an empty body.
  Expected<HttpResponse, HttpFailure> send(const HttpRequest& request);

  // Ends every transfer in flight and refuses new ones: the program is closing, and a slow
  // server must not hold its exit. What was not sent stays queued by its caller.
  void cancel_transfers();

  // At most this many idle connections are kept per host.
  static constexpr size_t kMaxIdlePerHost = 8;

  // The failure text of a request ended or refused by `cancel_transfers`.
  static constexpr std::string_view kCancelledDescription = "Request cancelled: the program is closing";

 private:
  struct EasyDeleter {
    void operator()(void* handle) const;
  };
  using EasyHandle = std::unique_ptr<void, EasyDeleter>;

  EasyHandle checkout(const std::string& origin);
  void give_back(const std::string& origin, EasyHandle handle);

  HttpClientOptions options_;
  std::atomic<bool> cancelled_{false};
  std::mutex idle_mutex_;
  std::map<std::string, std::vector<EasyHandle>> idle_;  // per origin; one connection each
};

// Builds the shared client; fails with "HTTP error: " and libcurl's description.
Expected<std::shared_ptr<HttpClient>, std::string> build_http_client(
    HttpClientOptions options = {ProxySettings::from_environment(), {}});

}  // namespace tamrix::net
