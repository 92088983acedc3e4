#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/unicode_text.h"
#include "net/url.h"

namespace tamrix::net {
namespace {

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

// Field values may hold tab and visible bytes; any other control character (CR, LF and NUL
// above all) could split the request, so such a request is never sent.
bool is_sendable_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

std::string first_env(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  }
  return {};
}

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// What one transfer collects from libcurl's callbacks.
struct Transfer {
  HttpResponse response;
  bool head_complete = false;
  bool skip_followed_redirect_body = false;
  bool stopped_on_purpose = false;
  long pending_status = 0;
  const std::function<bool(const HttpResponse&, std::string_view)>* body_sink = nullptr;
  std::size_t max_body_bytes = kMaxResponseBodyBytes;
  bool body_too_large = false;
  // The collected body in blocks of at most kBodyBlockBytes, joined once it is complete: a
  // single growing buffer would leave every smaller buffer it outgrew behind in the heap, about
  // doubling the peak for a large answer.
  std::vector<std::string> body_blocks;
  std::size_t body_size = 0;
};

constexpr std::size_t kBodyBlockBytes = 1024 * 1024;

void collect_body(Transfer& transfer, std::string_view data) {
  auto& blocks = transfer.body_blocks;
  while (!data.empty()) {
    if (blocks.empty() || blocks.back().size() == kBodyBlockBytes) {
      blocks.emplace_back();
      if (blocks.size() > 1) blocks.back().reserve(kBodyBlockBytes);  // the first grows as small answers need
    }
    std::string& block = blocks.back();
    const std::size_t take = std::min(data.size(), kBodyBlockBytes - block.size());
    block.append(data.substr(0, take));
    data.remove_prefix(take);
  }
}

std::string joined_body(Transfer& transfer) {
  auto& blocks = transfer.body_blocks;
  if (blocks.empty()) return {};
  if (blocks.size() == 1) return std::move(blocks.front());
  std::string body;
  body.reserve(transfer.body_size);
  for (auto& block : blocks) {
    body.append(block);
    std::string().swap(block);
  }
  return body;
}

// "Response body larger than 64 MiB": the cap in the largest whole unit.
std::string body_too_large_text(std::size_t cap) {
  if (cap % (1024 * 1024) == 0) return "Response body larger than " + std::to_string(cap / (1024 * 1024)) + " MiB";
  if (cap % 1024 == 0) return "Response body larger than " + std::to_string(cap / 1024) + " KiB";
  return "Response body larger than " + std::to_string(cap) + " bytes";
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);

  if (line.starts_with("HTTP/")) {
    // A new status line: an interim (1xx) answer's headers are dropped.
    transfer.response.headers.clear();
    transfer.head_complete = false;
    const size_t space = line.find(' ');
    transfer.pending_status =
        space == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    return length;
  }
  if (transfer.head_complete || line.empty()) return length;  // trailers are not headers
  if (line == "\r\n" || line == "\n") {
    if (transfer.pending_status >= 200) transfer.head_complete = true;
    return length;
  }
  auto& headers = transfer.response.headers;
  if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
    // An obsolete folded continuation line belongs to the previous value.
    headers.back().second += " " + std::string(trim_ows(line));
    return length;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
  return length;
}

int on_progress(void* cancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(cancelled)->load() ? 1 : 0;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (transfer.skip_followed_redirect_body) {
    transfer.response.status = transfer.pending_status;
    if (followable_location(transfer.response)) {
      transfer.stopped_on_purpose = true;
      return 0;  // ends the transfer; the caller follows the Location instead
    }
  }
  if (transfer.body_sink != nullptr) {
    transfer.response.status = transfer.pending_status;
    return (*transfer.body_sink)(transfer.response, std::string_view(data, size * count)) ? size * count : 0;
  }
  if (transfer.body_size + size * count > transfer.max_body_bytes) {
    transfer.body_too_large = true;
    return 0;  // ends the transfer
  }
  transfer.body_size += size * count;
  collect_body(transfer, std::string_view(data, size * count));
  return size * count;
}

void global_init_once(CURLcode& result) {
  static std::once_flag once;
  static CURLcode init_result = CURLE_OK;
  std::call_once(once, [] { init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  result = init_result;
}

}  // namespace

bool is_visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x20 && b <= 0x7E) || b == '\t';
  });
}

std::optional<std::string> followable_location(const HttpResponse& response) {
  if (response.status < 300 || response.status > 399) return std::nullopt;
  for (const auto& [name, value] : response.headers) {
    if (iequals(name, "location")) {
      if (!is_visible_ascii(value)) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

ProxySettings ProxySettings::from_environment() {
  ProxySettings settings;
  settings.http = first_env({"HTTP_PROXY", "http_proxy"});
  settings.https = first_env({"HTTPS_PROXY", "https_proxy"});
  settings.all = first_env({"ALL_PROXY", "all_proxy"});
  settings.no_proxy = first_env({"NO_PROXY", "no_proxy"});
  return settings;
}

void HttpClient::EasyDeleter::operator()(void* handle) const { curl_easy_cleanup(handle); }

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {}

HttpClient::~HttpClient() = default;

void HttpClient::cancel_transfers() { cancelled_.store(true); }

HttpClient::EasyHandle HttpClient::checkout(const std::string& origin) {
  {
    std::lock_guard lock(idle_mutex_);
    auto it = idle_.find(origin);
    if (it != idle_.end() && !it->second.empty()) {
      EasyHandle handle = std::move(it->second.back());
      it->second.pop_back();
      return handle;
    }
  }
  return EasyHandle(curl_easy_init());
}

void HttpClient::give_back(const std::string& origin, EasyHandle handle) {
  // Resetting drops this request's options but keeps the live connection for reuse.
  curl_easy_reset(handle.get());
  std::lock_guard lock(idle_mutex_);
  auto& pool = idle_[origin];
  if (pool.size() < kMaxIdlePerHost) pool.push_back(std::move(handle));
}

Expected<HttpResponse, HttpFailure> HttpClient::send(const HttpRequest& request) {
  const auto url = parse_url(request.url);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty()) {
    return fail(HttpFailure{false, "builder error: invalid URL"});
  }
  if (!is_token(request.method)) return fail(HttpFailure{false, "builder error: invalid method"});

  Slist headers;
  bool has_content_type = false, has_expect = false;
  for (const auto& [name, value] : request.headers) {
    // The description names the header but never shows its value: it may be a key.
    if (!is_token(name)) return fail(HttpFailure{false, "builder error: invalid header name"});
    if (!is_sendable_value(value)) {
      return fail(HttpFailure{false, "builder error: invalid value for header " + name});
    }
    has_content_type = has_content_type || iequals(name, "content-type");
    has_expect = has_expect || iequals(name, "expect");
    // "Name;" is libcurl's way to send an empty value ("Name:" would remove the header).
    if (!append(headers, value.empty() ? name + ";" : name + ": " + value)) {
      return fail(HttpFailure{false, "builder error: out of memory"});
    }
  }
  // libcurl adds a form Content-Type to bodies and "Expect: 100-continue" to large ones;
  // the caller's headers are the only ones that go out.
  if ((!has_content_type && !append(headers, "Content-Type:")) || (!has_expect && !append(headers, "Expect:"))) {
    return fail(HttpFailure{false, "builder error: out of memory"});
  }
  Slist resolve;
  for (const auto& entry : options_.resolve_overrides) {
    if (!append(resolve, entry)) return fail(HttpFailure{false, "builder error: out of memory"});
  }

  const std::string origin = url->scheme + "://" + *url->host + ":" + std::to_string(*url->effective_port());
  EasyHandle easy = checkout(origin);
  if (!easy) return fail(HttpFailure{false, "builder error: could not create a transfer"});
  CURL* curl = easy.get();

  const std::string target = url->href_without_fragment();
  const std::string& scheme_proxy = url->scheme == "https" ? options_.proxies.https : options_.proxies.http;
  const std::string proxy = scheme_proxy.empty() ? options_.proxies.all : scheme_proxy;
  const long timeout_ms = static_cast<long>(std::max<std::int64_t>(1, request.timeout.count()));
  char error_text[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  transfer.skip_followed_redirect_body = request.skip_followed_redirect_body;
  if (request.on_body_chunk) transfer.body_sink = &request.on_body_chunk;
  transfer.max_body_bytes = request.max_body_bytes;

  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);  // the parser already normalised the path
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  // TLS through OpenSSL against the system's trusted certificates (libcurl's default store).
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Setting both explicitly (even to "") stops libcurl from reading the variables itself.
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, options_.proxies.no_proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  if (resolve) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve.get());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  // A declared length above the cap is refused before any of the body is read.
  if (!request.on_body_chunk) {
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
  }

  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // Methods that define a body say "Content-Length: 0" when they have none; many servers
    // refuse such a request without a length.
    const bool empty_body_has_length =
        request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
    if (request.body || empty_body_has_length) {
      const std::string_view body = request.body ? std::string_view(*request.body) : std::string_view("");
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    }
  }

  if (cancelled_.load()) return fail(HttpFailure{false, std::string(kCancelledDescription)});
  // Polled by libcurl about once a second and on every transfer step: a non-zero answer ends it.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &cancelled_);
  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_ABORTED_BY_CALLBACK && cancelled_.load()) {
    give_back(origin, std::move(easy));
    return fail(HttpFailure{false, std::string(kCancelledDescription)});
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  std::string description = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
  give_back(origin, std::move(easy));

  if (transfer.body_too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return fail(HttpFailure{false, body_too_large_text(request.max_body_bytes)});
  }
  if (code != CURLE_OK && !transfer.head_complete) {
    return fail(HttpFailure{code == CURLE_OPERATION_TIMEDOUT, to_valid_utf8(description)});
  }
  HttpResponse response = std::move(transfer.response);
  response.body = joined_body(transfer);
  response.status = status;
  // A transfer that broke after the head still answers; its partial body is not trusted.
  if (code != CURLE_OK) {
    response.body.clear();
    response.body_error = to_valid_utf8(description);
  }
  return response;
}

Expected<std::shared_ptr<HttpClient>, std::string> build_http_client(HttpClientOptions options) {
  CURLcode init = CURLE_OK;
  global_init_once(init);
  if (init != CURLE_OK) return fail("HTTP error: " + std::string(curl_easy_strerror(init)));
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) {
    return fail(std::string("HTTP error: libcurl was built without TLS support"));
  }
  return std::make_shared<HttpClient>(std::move(options));
}

}  // namespace tamrix::net
