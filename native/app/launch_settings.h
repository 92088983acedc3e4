// Where the loopback host listens and the token that guards it. TAMRIX_UI_PORT picks the port
// (unset: a fixed default, so the page's web storage, which belongs to the origin, survives
// restarts; 0: any free port). TAMRIX_LAUNCH_TOKEN fixes the token for tests; otherwise every
// launch draws 256 random bits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace tamrix::app {

inline constexpr std::uint16_t kDefaultUiPort = 47321;
inline constexpr const char* kUiPortVariable = "TAMRIX_UI_PORT";
inline constexpr const char* kLaunchTokenVariable = "TAMRIX_LAUNCH_TOKEN";

struct LaunchSettings {
  std::uint16_t port = kDefaultUiPort;
  std::string token;
};

// Fails with a message naming the variable when a setting is unusable.
Expected<LaunchSettings, std::string> launch_settings_from_environment();

// 64 lower-case hexadecimal digits from the system's random source.
Expected<std::string, std::string> random_launch_token();

// A token must be 16 to 256 characters of letters, digits, '-', '_', '.' or '~', so it travels in
// a URL, a cookie and a header unchanged.
bool is_usable_token(std::string_view token);

// Equality whose time does not depend on where the texts first differ.
bool same_token(std::string_view expected, std::string_view given);

}  // namespace tamrix::app
