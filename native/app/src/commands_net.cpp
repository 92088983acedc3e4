// Outbound request relay commands. A request blocks on the network, so it runs on the pool for
// blocking work; the subnet probe only asks the system which route it would take.
#include "app/src/command_support.h"
#include "net/local_subnet.h"
#include "net/net_request.h"

namespace tamrix::app::commands {

void net_request(const Call& call) {
  auto params = call.args.net_request_params("params");
  if (!params) return call.reject_argument(params.error());
  answer_from_blocking_pool(call, [client = call.state->http_client, params = std::move(*params)] {
    return Reply::from(net::net_request(net::RelayContext{*client, net::process_allow_list()}, params));
  }, Runtime::Lane::Outbound);
}

void net_get_local_subnet(const Call& call) { call.respond.resolve(nlohmann::json(net::net_get_local_subnet())); }

}  // namespace tamrix::app::commands
