/*
 * Relays one page call to the bot server and answers the outcome as a JSON object. The address and
 * the key are each looked up in the stored settings first and then in the environment, and the
 * address must pass the allow-list before anything is sent. The key is attached only when the
 * chosen address has the same origin as the deployment's own. A bad path or address rejects the
 * call, while a transfer that fails still answers an object, with ok false.
 */
#include "net/bot_request.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "base/unicode_text.h"
#include "net/cloud_hosts.h"
#include "net/url.h"

namespace tamrix::net {
namespace {

using nlohmann::ordered_json;

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The result is a view into the caller's text, so it must not outlive it.
std::string_view trim_space(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Repairing changes malformed text, so equality means there was nothing to repair.
bool is_valid_utf8(std::string_view text) { return to_valid_utf8(text) == text; }

// The first source that exists wins, even when its text is empty.
std::optional<std::string> first_found(std::initializer_list<std::function<std::optional<std::string>()>> sources) {
  for (const auto& source : sources) {
    if (auto value = source()) return value;
  }
  return std::nullopt;
}

ordered_json not_completed(const HttpFailure& failure) {
  ordered_json answer = ordered_json::object();
  answer["ok"] = false;
  // Both statuses are made up here, since no complete answer head arrived.
  answer["status"] = failure.timed_out ? 408 : 500;
  answer["error"] = failure.timed_out ? std::string("Request Timeout") : failure.description;
  return answer;
}

// Scheme, host and port of an absolute URL; nothing for text that is no such URL.
std::optional<std::string> origin_of(std::string_view text) {
  const auto url = parse_url(text);
  if (!url || !url->host) return std::nullopt;
  const auto port = url->effective_port();
  return url->scheme + "://" + *url->host + ":" + (port ? std::to_string(*port) : std::string());
}

}  // namespace

std::optional<std::string> BotRelaySources::read_environment(const char* name) {
  const char* value = std::getenv(name);
  // A value that is not UTF-8 counts as unset, so the next source is tried; a set but empty one
  // counts as found.
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string clean_bot_api_key(std::string_view raw, std::string_view placeholder,
                              const std::optional<std::string>& stored_auth_key) {
  // The order matters: ` 'k1##' ` loses its spaces, then its quotes, then the trailing marks,
  // leaving k1.
  std::string_view key = trim_space(raw);
  while (!key.empty() && (key.front() == '\'' || key.front() == '"')) key.remove_prefix(1);
  while (!key.empty() && (key.back() == '\'' || key.back() == '"')) key.remove_suffix(1);
  while (!key.empty() && key.back() == '#') key.remove_suffix(1);
  if (key == placeholder) {
    return stored_auth_key ? std::string(trim_space(*stored_auth_key)) : std::string();
  }
  return std::string(key);
}

Expected<ordered_json, std::string> bot_request(const RelayContext& context, const BotRelaySources& sources,
                                                const BotRequestParams& params) {
  if (params.path.empty() || params.path.front() != '/') return fail(std::string("Invalid bot path"));

  const auto store = [&](std::string_view key) {
    return [&sources, key] { return sources.store_string(key); };
  };
  const auto env = [&](const char* name) {
    return [&sources, name] { return sources.environment(name); };
  };

  // The deployment's own bot address; the key goes nowhere else.
  const std::string configured =
      first_found({env("BOT_SERVER_URL")}).value_or(std::string(cloud::kDefaultBotServerUrl));
  std::string base = first_found({store("bot.serverUrl")}).value_or(configured);
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty() || !context.allow_list.allows(base)) return fail(std::string("Bot server URL not allowed"));
  // A page can write "bot.serverUrl"; an address it set (another host of the allow-list, a LAN
  // hub) is still reached, but without the bot key.
  const auto base_origin = origin_of(base);
  // Two unparsable addresses would compare equal as empty optionals, hence the check that
  // base_origin exists.
  const bool key_goes_there = base_origin && base_origin == origin_of(configured);

  // Read once for two uses: the first choice of key, and the replacement when the key found is
  // only the placeholder.
  const auto stored_auth_key = sources.store_string("auth.bot_api_key");
  const std::string raw_key =
      first_found({[&] { return stored_auth_key; }, store("bot.apiKey"), env("BOT_API_KEY"), env("BILLING_API_KEY")})
          .value_or(std::string());
  const auto configured_placeholder = sources.environment("TAMRIX_API_KEY");
  const std::string placeholder = configured_placeholder && !configured_placeholder->empty()
                                      ? *configured_placeholder
                                      : std::string(kDefaultPlaceholderApiKey);

  HttpRequest request;
  request.method = read_method(params.method.value_or("GET"));
  request.url = base + params.path;  // not guarded again: the base was, and the path only extends it
  request.timeout = sources.timeout;
  // A withheld key still sends the header, with an empty value.
  request.headers.emplace_back("x-api-key",
                               key_goes_there ? clean_bot_api_key(raw_key, placeholder, stored_auth_key) : std::string());
  request.headers.emplace_back("Content-Type", "application/json");
  if (params.restaurant_id && !params.restaurant_id->empty()) {
    request.headers.emplace_back("x-restaurant-id", *params.restaurant_id);
  }
  if (method_sends_body(request.method)) request.body = body_text(params.body);

  // The client does not follow redirects, so a 302 reaches the page as ok false with status 302.
  auto sent = context.client.send(request);
  if (!sent) return not_completed(sent.error());
  const HttpResponse& response = sent.value();

  std::string content_type;
  for (const auto& [name, value] : response.headers) {
    // The length is compared first so that std::equal never reads past the literal.
    if (name.size() == 12 && std::equal(name.begin(), name.end(), "content-type", [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      // An unreadable value leaves the type empty, and the body is then answered as text.
      if (is_visible_ascii(value)) content_type = value;
      break;
    }
  }
  ordered_json answer = ordered_json::object();
  answer["ok"] = response.status >= 200 && response.status <= 299;
  answer["status"] = response.status;
  answer["data"] = decode_body_data(response.body, content_type);
  return answer;
}

}  // namespace tamrix::net
