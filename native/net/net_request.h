// The page's outbound request relay: guard the target, send it with the shared client,
// follow redirects by hand (each hop guarded again) and answer one uniform JSON object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/expected.h"
#include "net/relay_support.h"

namespace tamrix::net {

// The command's argument, as the command bridge decoded it.
struct NetRequestParams {
  std::string url;
  std::optional<std::string> method;      // absent: "GET"
  std::vector<HttpHeader> headers;        // sent as given, in this order
  std::optional<nlohmann::json> body;     // absent or null: no body
  std::optional<std::uint64_t> timeout;   // milliseconds; absent or 0: the default
};

// Redirect hops one call follows before it gives up with "HTTP error: too many redirects".
inline constexpr int kMaxRedirectHops = 10;

// Answers the NetResponse object {ok, status, statusText, headers, data} (keys in that
// order, hence ordered_json), or a rejection text for the page's call. Blocks.
Expected<nlohmann::ordered_json, std::string> net_request(const RelayContext& context,
                                                          const NetRequestParams& params);

}  // namespace tamrix::net
