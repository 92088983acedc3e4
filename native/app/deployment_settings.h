// The deployment settings: where this installation's cloud, sync node, update feed and bot live,
// and the few fixed values the page shares with the core. Read once at start from the
// environment, each defaulting to the value the product ships with, and handed to the page by
// the shell's internals script so both sides always agree.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamrix::app {

// The four-digit PIN of the demo staff seeded on an empty terminal.
inline constexpr const char* kDefaultDemoPin = "7085";
// The 12-character suffix of the salt that the oldest unsalted PBKDF2 PIN hashes were made with.
inline constexpr const char* kDefaultPinLegacySuffix = "TamrixLegacy";

struct DeploymentSettings {
  std::string api_url;          // TAMRIX_API_URL
  std::string sync_url;         // TAMRIX_SYNC_URL
  std::string update_feed_url;  // TAMRIX_UPDATE_FEED_URL (kept only when the updater accepts it)
  std::string bot_server_url;   // BOT_SERVER_URL
  std::string api_key;          // TAMRIX_API_KEY
  std::string pin_salt;         // PIN_SALT, else VITE_PIN_SALT
  std::string demo_pin;         // TAMRIX_DEMO_PIN
  std::string pin_legacy_suffix;  // TAMRIX_PIN_LEGACY_SUFFIX
  std::optional<std::string> local_subnet;  // TAMRIX_LOCAL_SUBNET (tests)

  static DeploymentSettings from_environment();

  // The origins (scheme://host[:port]) of the cloud addresses set through the environment, the
  // ones the content policy admits besides its fixed lists. Defaults add nothing.
  std::vector<std::string> configured_origins() const;

  // The page's runtime configuration: {apiKey, apiUrl, botServerUrl, demoPin, localSubnet?,
  // pinLegacySuffix, pinSalt, syncUrl, updateFeedUrl}.
  nlohmann::json page_config() const;

 private:
  std::vector<std::string> configured_urls_;
};

// "scheme://host[:port]" of an http(s) URL whose host is a plain name or address; nothing for
// anything else, so no text from the environment can reach a header unchecked.
std::optional<std::string> web_origin_of(const std::string& url);

}  // namespace tamrix::app
