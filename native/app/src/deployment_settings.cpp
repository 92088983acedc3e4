/*
 * Settles which servers, keys and PIN values the program uses: from_environment reads environment
 * variables once and fills gaps with built-in defaults. URLs that were set explicitly are also
 * kept in configured_urls_, from which configured_origins derives bare web origins. page_config
 * hands the resolved values to the page as JSON.
 */
#include "app/deployment_settings.h"

#include <cstdlib>

#include "base/unicode_text.h"
#include "core/clearance.h"
#include "net/bot_request.h"
#include "net/cloud_hosts.h"
#include "net/updater.h"
#include "net/url.h"

namespace tamrix::app {
namespace {

// A variable counts when it is set, not empty and valid UTF-8.
std::optional<std::string> setting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::string text(value);
  if (to_valid_utf8(text) != text) return std::nullopt;
  return text;
}

// Capitals A to F pass for the hex digits of a bracketed IPv6 address; other capitals are refused.
// A blank, quote, semicolon or '*' also fails, so none of these can end up in an origin.
bool plain_host(const std::string& host) {
  if (host.empty()) return false;
  for (const char c : host) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '[' ||
                         c == ']' || c == ':' || (c >= 'A' && c <= 'F');
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> web_origin_of(const std::string& url) {
  const auto parsed = net::parse_url(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host ||
      !plain_host(*parsed->host)) {
    return std::nullopt;
  }
  std::string origin = parsed->scheme + "://" + *parsed->host;
  // Path and query are left out: a parsed port of 8443 ends the origin in ":8443", and without a
  // port it ends at the host.
  if (parsed->port) origin += ":" + std::to_string(*parsed->port);
  return origin;
}

DeploymentSettings DeploymentSettings::from_environment() {
  DeploymentSettings settings;
  const auto api = setting("TAMRIX_API_URL");
  const auto sync = setting("TAMRIX_SYNC_URL");
  const auto bot = setting("BOT_SERVER_URL");
  settings.api_url = api.value_or(std::string(net::cloud::kDefaultApiUrl));
  settings.sync_url = sync.value_or(std::string(net::cloud::kDefaultSyncUrl));
  settings.bot_server_url = bot.value_or(std::string(net::cloud::kDefaultBotServerUrl));
  // Defaults are skipped here, so configured_origins reports only what the environment named.
  for (const auto& configured : {api, sync, bot}) {
    if (configured) settings.configured_urls_.push_back(*configured);
  }

  // The same rule the updater applies, so the page never names a feed the core refuses.
  const auto feed = net::update_feed_url_from_environment();
  // Both a refused feed and an unset one fall back to the default.
  settings.update_feed_url = feed && *feed ? **feed : std::string(net::kDefaultUpdateFeedUrl);

  settings.api_key = setting("TAMRIX_API_KEY").value_or(std::string(net::kDefaultPlaceholderApiKey));
  settings.pin_salt = core::clearance_salt();
  settings.demo_pin = setting("TAMRIX_DEMO_PIN").value_or(kDefaultDemoPin);
  settings.pin_legacy_suffix = setting("TAMRIX_PIN_LEGACY_SUFFIX").value_or(kDefaultPinLegacySuffix);
  settings.local_subnet = setting("TAMRIX_LOCAL_SUBNET");
  return settings;
}

// Keeps the order API, sync, bot. A URL without a usable origin is skipped, and two URLs on one
// origin give it twice.
std::vector<std::string> DeploymentSettings::configured_origins() const {
  std::vector<std::string> origins;
  for (const auto& url : configured_urls_) {
    if (auto origin = web_origin_of(url)) origins.push_back(std::move(*origin));
  }
  return origins;
}

nlohmann::json DeploymentSettings::page_config() const {
  nlohmann::json config = {
      {"apiUrl", api_url},   {"syncUrl", sync_url},   {"updateFeedUrl", update_feed_url},
      {"botServerUrl", bot_server_url}, {"apiKey", api_key}, {"pinSalt", pin_salt},
      {"demoPin", demo_pin}, {"pinLegacySuffix", pin_legacy_suffix},
  };
  // Without a subnet the key is absent, not null.
  if (local_subnet) config["localSubnet"] = *local_subnet;
  return config;
}

}  // namespace tamrix::app
