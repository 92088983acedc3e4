// Protection of secrets at rest, bound to the current user: AES-256-GCM under a per-user key
// kept outside the data folder, so a copied data folder alone does not reveal them.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"

namespace tamrix::platform {

using Bytes = std::vector<unsigned char>;

inline constexpr const char* kProtectFailed = "Win32 DPAPI encryption failed";
inline constexpr const char* kUnprotectFailed = "Win32 DPAPI decryption failed";

// The key file: $TAMRIX_KEY_DIR when set, else $XDG_CONFIG_HOME (or ~/.config) + "/tamrix-pos",
// joined with "data_protection.key". Empty when no home folder can be found.
std::filesystem::path protection_key_path();

// Encrypts `plain` under the user's key (created on first use: 32 random bytes, file 0600,
// folder 0700). Fails with kProtectFailed.
Expected<Bytes, std::string> protect(std::span<const unsigned char> plain);

// Reverses protect(). Fails with kUnprotectFailed for bytes made under another key, tampered
// with or cut short, and when the key file is missing or unusable (a missing key is never
// created here: nothing could be decrypted with a fresh one).
Expected<Bytes, std::string> unprotect(std::span<const unsigned char> sealed);

}  // namespace tamrix::platform
