// Arbitrary text through the URL parser, the request guard and the link guard. Beyond not
// crashing, it checks what the guards rely on: a parsed URL serialises to text that parses
// back to itself, and for every URL the guard admits, libcurl reads the serialisation as the
// same scheme, host and port (the request goes where the guard looked).
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "net/url.h"
#include "net/url_guard.h"

namespace {

using tamrix::net::parse_url;
using tamrix::net::Url;

void require(bool condition) {
  if (!condition) std::abort();
}

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void check_round_trip(const Url& url) {
  const std::string href = url.href();
  const auto again = parse_url(href);
  require(again.has_value());
  require(again->href() == href);
  require(again->host == url.host);
}

// The client hands libcurl href_without_fragment(); libcurl must agree on where it goes.
void check_curl_agrees(const Url& url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  const std::string target = url.href_without_fragment();
  if (curl_url_set(parsed.get(), CURLUPART_URL, target.c_str(), 0) != CURLUE_OK) return;  // the send fails
  require(part(parsed.get(), CURLUPART_SCHEME) == url.scheme);
  require(part(parsed.get(), CURLUPART_HOST) == *url.host);
  char* port = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port != nullptr) {
    require(std::strtoul(port, nullptr, 10) == *url.effective_port());
    curl_free(port);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const auto base = parse_url("http://127.0.0.1:8090/dir1/start?q#f");
  static const tamrix::net::RequestAllowList list({"http://127.0.0.1:40001"});

  for (const auto& url : {parse_url(text), parse_url(text, &*base)}) {
    if (!url) continue;
    check_round_trip(*url);
    if (list.allows(*url)) {
      require(url->scheme == "http" || url->scheme == "https");
      check_curl_agrees(*url);
    }
  }
  (void)tamrix::net::check_url_allowed(text);
  (void)tamrix::net::is_local_network_host(text);
  const auto link = tamrix::net::check_open_external_url(text);
  if (link) {
    // An accepted link never carries a control character to the program that opens it.
    for (char c : text) require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  }
  return 0;
}
