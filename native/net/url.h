// A URL parser that follows the WHATWG URL Standard, so that the host the guards check is
// the host a browser (and the serialised URL handed to the HTTP client) would use.
//
// Known gap: hosts with non-ASCII characters are refused (no UTS #46 mapping table here);
// nothing the guards admit is an internationalised name, so this only ever refuses more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrix::net {

enum class HostKind { kDomain, kIpv4, kIpv6, kOpaque, kEmpty };

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  // Serialised host: domain in lower case, dotted IPv4, "[...]" IPv6; absent for URLs
  // such as "mailto:x" that have no authority.
  std::optional<std::string> host;
  HostKind host_kind = HostKind::kEmpty;
  std::optional<std::uint16_t> port;  // absent when not given or equal to the scheme's default
  bool opaque_path = false;           // "mailto:x": the path is one opaque text
  std::vector<std::string> path;      // segments; exactly one entry when opaque_path
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;
  // The port a connection would use: the explicit one or the scheme's default.
  std::optional<std::uint16_t> effective_port() const;
  // The full serialisation ("href").
  std::string href() const;
  // The serialisation without the fragment, which is what goes on the wire.
  std::string href_without_fragment() const;
};

// Parses `input` as an absolute URL, or as a reference resolved against `base`.
// Answers nothing for text the standard's parser rejects.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The default port of a special scheme ("http" 80, "https" 443, ...), nothing otherwise.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace tamrix::net
