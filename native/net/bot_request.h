// The messaging-bot relay: the page names a path and a body; the core finds the bot's
// address and key, guards the address, adds the bot's headers and sends the request.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/expected.h"
#include "net/relay_support.h"

namespace tamrix::net {

struct BotRequestParams {
  std::string path;                          // must begin with "/"
  std::optional<std::string> method;         // absent: "GET"
  std::optional<nlohmann::json> body;        // absent or null: no body
  std::optional<std::string> restaurant_id;  // sent as "x-restaurant-id" when not empty
};

// Where the relay looks things up, read anew at every call.
struct BotRelaySources {
  // The key-value store's string value of a key (nothing when missing, not a string or
  // unreadable); "bot.serverUrl", "auth.bot_api_key" and "bot.apiKey" are asked.
  std::function<std::optional<std::string>(std::string_view key)> store_string;
  // An environment variable when set and valid UTF-8.
  std::function<std::optional<std::string>(const char* name)> environment = read_environment;
  std::chrono::milliseconds timeout{20000};

  static std::optional<std::string> read_environment(const char* name);
};

// The key the page sends on some cloud requests (setting TAMRIX_API_KEY, with this
// default); the relay never sends it as the bot key unless "auth.bot_api_key" holds it.
inline constexpr std::string_view kDefaultPlaceholderApiKey = "zt_warm_fennelgrass_cod";

// Answers the BotResponse object {ok, status, data?, error?} (keys in that order), or the
// rejection "Invalid bot path" or "Bot server URL not allowed". Blocks.
Expected<nlohmann::ordered_json, std::string> bot_request(const RelayContext& context,
                                                          const BotRelaySources& sources,
                                                          const BotRequestParams& params);

// The key cleaning rules on their own: trim white space, strip quotes from both ends,
// strip trailing "#"; the placeholder gives way to the stored "auth.bot_api_key".
std::string clean_bot_api_key(std::string_view raw, std::string_view placeholder,
                              const std::optional<std::string>& stored_auth_key);

}  // namespace tamrix::net
