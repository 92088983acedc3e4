// Outbound request relay commands. A request blocks on the network, so it runs on the pool for
// blocking work; the subnet probe only asks the system which route it would take.
#include "app/src/command_support.h"
#include "net/local_subnet.h"
#include "net/net_request.h"
#include "net/url.h"

namespace tamrix::app::commands {

namespace {

// The scheme, host and port a request goes to; a text that is no URL is refused at once anyway.
std::string destination_of(const std::string& url) {
  const auto parsed = net::parse_url(url);
  if (!parsed || !parsed->host) return {};
  const auto port = parsed->effective_port();
  return parsed->scheme + "://" + *parsed->host + ":" + (port ? std::to_string(*port) : std::string());
}

}  // namespace

void net_request(const Call& call) {
  auto params = call.args.net_request_params("params");
  if (!params) return call.reject_argument(params.error());
  std::string destination = destination_of(params->url);
  answer_from_outbound_lane(call, std::move(destination), [client = call.state->http_client, params = std::move(*params)] {
    return Reply::from(net::net_request(net::RelayContext{*client, net::process_allow_list()}, params));
  });
}

void net_get_local_subnet(const Call& call) { call.respond.resolve(nlohmann::json(net::net_get_local_subnet())); }

}  // namespace tamrix::app::commands
