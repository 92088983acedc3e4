/*
 * Reads the interface's port and launch token from the environment and draws a random token when
 * none is given. Unset or empty variables count as absent, while a malformed value is an error, so
 * a mistyped setting is not silently replaced. same_token is the comparison for tokens that
 * callers present.
 */
#include "app/launch_settings.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <cstdlib>

namespace tamrix::app {

// The allowed characters need no escaping in a URL query or a cookie value, where the token is
// placed as it stands.
bool is_usable_token(std::string_view token) {
  if (token.size() < 16 || token.size() > 256) return false;
  for (const char c : token) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_' || c == '.' || c == '~';
    if (!allowed) return false;
  }
  return true;
}

bool same_token(std::string_view expected, std::string_view given) {
  // CRYPTO_memcmp takes one length for both sides, so sizes must match first. Its running time
  // does not depend on where the contents differ.
  if (expected.size() != given.size()) return false;
  return CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

Expected<std::string, std::string> random_launch_token() {
  // 32 bytes become 64 hex characters, within the range is_usable_token accepts.
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return fail(std::string("The system's random source gave no launch token"));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char byte : bytes) {
    token += kHex[byte >> 4];
    token += kHex[byte & 0x0f];
  }
  return token;
}

Expected<LaunchSettings, std::string> launch_settings_from_environment() {
  LaunchSettings settings;
  if (const char* port = std::getenv(kUiPortVariable); port != nullptr && *port != '\0') {
    const std::string_view text(port);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text such as "80x". Signs and leading blanks fail in
    // from_chars, and 70000 parses but fails the range test before the cast could wrap it.
    if (error != std::errc() || end != text.data() + text.size() || value > 65535) {
      return fail(std::string(kUiPortVariable) + " must be a port number from 0 to 65535");
    }
    settings.port = static_cast<std::uint16_t>(value);
  }

  if (const char* token = std::getenv(kLaunchTokenVariable); token != nullptr && *token != '\0') {
    if (!is_usable_token(token)) {
      return fail(std::string(kLaunchTokenVariable) +
                  " must be 16 to 256 characters of letters, digits, '-', '_', '.' or '~'");
    }
    settings.token = token;
  } else {
    auto drawn = random_launch_token();
    if (!drawn) return fail(drawn.error());
    settings.token = std::move(*drawn);
  }
  return settings;
}

}  // namespace tamrix::app
