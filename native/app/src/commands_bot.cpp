// The messaging-bot relay command: the bot's address and key come from the store and the
// environment at every call, never from the page.
#include "app/src/command_support.h"
#include "net/bot_request.h"

namespace tamrix::app::commands {

void bot_request(const Call& call) {
  auto params = call.args.bot_request_params("params");
  if (!params) return call.reject_argument(params.error());
  // The bot server is one destination, wherever the store points it at this call.
  answer_from_outbound_lane(
      call, "bot relay", [client = call.state->http_client, store = call.state->store, params = std::move(*params)] {
        net::BotRelaySources sources;
        sources.store_string = [store](std::string_view key) { return store->get_string(std::string(key)); };
        return Reply::from(net::bot_request(net::RelayContext{*client, net::process_allow_list()}, sources, params));
      });
}

}  // namespace tamrix::app::commands
