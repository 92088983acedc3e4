// The outbound guards: which URLs the core may send requests to, which links it may hand to
// the desktop, and the local-network test both rely on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "net/url.h"

namespace tamrix::net {

// The LAN hub's port: the only port on which a local-network address is let through.
inline constexpr std::uint16_t kLanHubPort = 8090;

// "localhost" or a dotted-quad IPv4 address in 10/8, 127/8, 172.16/12 or 192.168/16.
bool is_local_network_host(std::string_view host);

// The request allow-list: the fixed cloud tables plus the origins of the deployment
// settings. Nothing the page writes can widen it.
class RequestAllowList {
 public:
  // The fixed tables only.
  RequestAllowList() = default;
  // The fixed tables plus the origin (scheme, host, port) of each http(s) URL given;
  // empty or unparseable entries add nothing.
  explicit RequestAllowList(const std::vector<std::string>& configured_urls);
  // Adds the origins of TAMRIX_API_URL, TAMRIX_SYNC_URL and BOT_SERVER_URL when set and https,
  // or plain http on loopback; a plain http setting naming any other host adds nothing.
  static RequestAllowList from_environment();

  bool allows(std::string_view url) const;
  bool allows(const Url& url) const;

 private:
  struct Origin {
    std::string scheme;
    std::string host;
    std::uint16_t port;
  };
  std::vector<Origin> configured_;
};

// The process's allow-list, built from the environment on first use and fixed thereafter.
const RequestAllowList& process_allow_list();

// May the core send a request to `url`? (The process allow-list.)
bool check_url_allowed(std::string_view url);

// May the desktop be asked to open `url`? Fails with "Blocked: Invalid URL scheme",
// "Blocked: Invalid URL format" or "Blocked: Domain not whitelisted".
Expected<void, std::string> check_open_external_url(std::string_view url);

}  // namespace tamrix::net
