/*
 * Decides which URLs the process may send requests to and which links may be handed to another
 * program. Requests are checked against a RequestAllowList, which combines origins configured
 * through the environment with the compiled-in cloud hosts and a narrow rule for local addresses.
 * The process-wide list is built on first use and then shared by every check_url_allowed() call.
 * External links take a separate path, check_open_external_url(), which doesn't consult that list
 * and returns an error text when it refuses.
 */
#include "net/url_guard.h"

#include <algorithm>
#include <cstdlib>

#include "net/cloud_hosts.h"

namespace tamrix::net {
namespace {

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string trim_and_lower(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Exactly four decimal parts 0-255 without leading zeros ("010" could be read as octal).
bool parse_dotted_quad(std::string_view text, int (&octets)[4]) {
  int part = 0;
  size_t digits = 0;
  int value = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      // Testing part before the write keeps a fifth part, as in "1.2.3.4.5", from landing outside
      // the array.
      if (digits == 0 || part > 3) return false;
      octets[part++] = value;
      digits = 0;
      value = 0;
      continue;
    }
    if (text[i] < '0' || text[i] > '9' || ++digits > 3) return false;
    // A second digit after a zero means a leading zero, so "01" and "00" fail while a lone "0"
    // passes.
    if (digits == 2 && value == 0) return false;
    value = value * 10 + (text[i] - '0');
    if (value > 255) return false;
  }
  return part == 4;
}

bool is_domain_or_subdomain(std::string_view host, std::string_view domain) {
  // The dot test stops lookalike names: for "evilexample.com" and "example.com" the character at
  // index 3 is 'l', so the host is refused. The comparison is case-sensitive.
  return host == domain ||
         (host.size() > domain.size() && host.ends_with(domain) &&
          host[host.size() - domain.size() - 1] == '.');
}

bool is_subdomain(std::string_view host, std::string_view domain) {
  return host != domain && is_domain_or_subdomain(host, domain);
}

// "localhost", 127/8 or the IPv6 loopback: this machine only.
bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  int octets[4];
  return host.size() <= 15 && parse_dotted_quad(host, octets) && octets[0] == 127;
}

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as below 0x20
    // without this cast.
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

}  // namespace

bool is_local_network_host(std::string_view host) {
  const std::string text = trim_and_lower(host);
  if (text == "localhost") return true;
  if (text.size() > 15) return false;
  int octets[4];
  if (!parse_dotted_quad(text, octets)) return false;
  return octets[0] == 10 || octets[0] == 127 ||
         (octets[0] == 172 && octets[1] >= 16 && octets[1] <= 31) ||
         (octets[0] == 192 && octets[1] == 168);
}

RequestAllowList::RequestAllowList(const std::vector<std::string>& configured_urls) {
  for (const auto& text : configured_urls) {
    const auto url = parse_url(text);
    if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host ||
        url->host->empty()) {
      continue;
    }
    // effective_port() is dereferenced without a test, so only http and https entries may get this
    // far. Entries that fail the checks above are skipped and the rest still count.
    configured_.push_back(Origin{url->scheme, *url->host, *url->effective_port()});
  }
}

RequestAllowList RequestAllowList::from_environment() {
  std::vector<std::string> urls;
  for (const char* name : {"TAMRIX_API_URL", "TAMRIX_SYNC_URL", "BOT_SERVER_URL"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    // A setting widens the list only to https, or to plain http on this machine (the local
    // stand-ins): plain http to any other host would carry requests and keys unencrypted.
    const auto url = parse_url(value);
    const bool https = url && url->scheme == "https";
    const bool loopback_http = url && url->scheme == "http" && url->host && is_loopback_host(*url->host);
    if (https || loopback_http) urls.emplace_back(value);
  }
  return RequestAllowList(urls);
}

bool RequestAllowList::allows(std::string_view url) const {
  const auto parsed = parse_url(url);
  return parsed && allows(*parsed);
}

bool RequestAllowList::allows(const Url& url) const {
  if (!url.host || url.host->empty()) return false;
  const std::string& host = *url.host;  // the parser already lower-cased it

  // A deployment setting names its origin exactly; this is how tests aim at loopback fakes.
  for (const auto& origin : configured_) {
    if (origin.scheme == url.scheme && origin.host == host && origin.port == url.effective_port()) {
      return true;
    }
  }
  // Local hosts are settled here and never reach the cloud lists. The port must be written in the
  // URL, since url.port is compared and not the effective port.
  if (is_local_network_host(host)) return url.scheme == "http" && url.port == kLanHubPort;
  if (url.scheme != "https") return false;
  if (std::find(cloud::kAllowedRequestHosts.begin(), cloud::kAllowedRequestHosts.end(), host) !=
      cloud::kAllowedRequestHosts.end()) {
    return true;
  }
  // Only names below a listed domain match; the bare domain has to be among the allowed hosts or
  // configured.
  return std::any_of(cloud::kAllowedRequestDomains.begin(), cloud::kAllowedRequestDomains.end(),
                     [&](std::string_view domain) { return is_subdomain(host, domain); });
}

const RequestAllowList& process_allow_list() {
  // Initialized once, even with concurrent first callers; later changes to the environment have no
  // effect.
  static const RequestAllowList list = RequestAllowList::from_environment();
  return list;
}

bool check_url_allowed(std::string_view url) { return process_allow_list().allows(url); }

Expected<void, std::string> check_open_external_url(std::string_view url) {
  const bool https = url.starts_with("https://");
  const bool passes_unchecked =
      url.starts_with("whatsapp://") || url.starts_with("tel:") || url.starts_with("mailto:");
  if (!https && !passes_unchecked) return fail(std::string("Blocked: Invalid URL scheme"));
  // The text goes to another program as one argument; control characters have no business
  // in a link and could change how that program reads it.
  if (has_control_character(url)) return fail(std::string("Blocked: Invalid URL format"));
  if (passes_unchecked) return {};

  const auto parsed = parse_url(url);
  if (!parsed || !parsed->host) return fail(std::string("Blocked: Invalid URL format"));
  for (std::string_view domain : cloud::kAllowedLinkDomains) {
    // Unlike the request check, the bare domain is accepted here too.
    if (is_domain_or_subdomain(*parsed->host, domain)) return {};
  }
  return fail(std::string("Blocked: Domain not whitelisted"));
}

}  // namespace tamrix::net
