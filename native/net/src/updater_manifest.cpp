// Reading the feed: "latest.yml" and what follows from it (newer or not, where the installer
// is and what it is called locally).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "base/unicode_text.h"
#include "net/http_reason.h"
#include "net/updater.h"

namespace tamrix::net {
namespace {

// Length of the white-space character (Unicode White_Space) that `text` starts with, or 0.
std::size_t leading_space_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  auto starts = [&](std::string_view bytes) { return text.starts_with(bytes); };
  if (starts("\xC2\x85") || starts("\xC2\xA0")) return 2;  // U+0085, U+00A0
  if (starts("\xE1\x9A\x80")) return 3;                      // U+1680
  // These spaces share the lead byte E2, so the second and third bytes are range-checked. All
  // three bytes must be present before they are read.
  if (text.size() >= 3 && b0 == 0xE2) {
    const auto b1 = static_cast<unsigned char>(text[1]);
    const auto b2 = static_cast<unsigned char>(text[2]);
    if (b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;  // U+2000-200A, 2028, 2029, 202F
    if (b1 == 0x81 && b2 == 0x9F) return 3;                                               // U+205F
  }
  if (starts("\xE3\x80\x80")) return 3;  // U+3000
  return 0;
}

// Length of the white-space character `text` ends with, or 0.
std::size_t trailing_space_length(std::string_view text) {
  // Tries suffixes of one to three bytes, the lengths leading_space_length can return, and accepts
  // one only if it is exactly one white-space character. Text ending in C2 A0 fails at length 1,
  // because a lone A0 does not match, and returns 2.
  for (std::size_t length = 1; length <= std::min<std::size_t>(3, text.size()); ++length) {
    if (leading_space_length(text.substr(text.size() - length)) == length) return length;
  }
  return 0;
}

// Removes whole characters, so a multi-byte space is never split. The result is a view into the
// caller's buffer and lives no longer than it does.
std::string_view trim(std::string_view text) {
  while (std::size_t n = leading_space_length(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space_length(text)) text.remove_suffix(n);
  return text;
}

// Drops every quote mark at either end without pairing them; marks inside the text stay.
std::string_view strip_quotes(std::string_view text) {
  auto is_quote = [](char c) { return c == '"' || c == '\''; };
  while (!text.empty() && is_quote(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_quote(text.back())) text.remove_suffix(1);
  return text;
}

// A plain decimal number within 64 bits; anything else counts 0.
std::uint64_t version_number(std::string_view piece) {
  if (piece.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying: value * 10 + digit fits exactly when value is at most (UINT64_MAX
    // - digit) / 10. A number that is too long therefore counts 0 instead of wrapping.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

// The defaulted comparison follows declaration order, so major must stay ahead of minor and minor
// ahead of patch. The fields compare as numbers, which puts 1.10.0 above 1.9.5.
struct VersionTriple {
  std::uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const VersionTriple&) const = default;
};

// " v1.4.2-beta" becomes {1, 4, 2}. Missing pieces stay 0, so "1.4" equals "1.4.0", and a fourth
// piece is not read.
VersionTriple parse_version(std::string_view text) {
  text = trim(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  // The suffix is cut before splitting because it may contain dots itself, as in "1.2.0-rc.1". A
  // pre-release thus compares equal to its release.
  text = text.substr(0, text.find_first_of("-+"));
  std::uint64_t parts[3] = {0, 0, 0};
  for (int index = 0; index < 3; ++index) {
    const std::size_t dot = text.find('.');
    parts[index] = version_number(text.substr(0, dot));
    // Without this break, npos + 1 would wrap to 0, nothing would be removed, and "5" would parse
    // as 5.5.5.
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return {parts[0], parts[1], parts[2]};
}

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts matter because std::tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The body as UTF-8 text: Latin-1 when the answer says so, otherwise UTF-8 with invalid
// sequences replaced.
std::string body_text(const HttpResponse& response) {
  std::string charset;
  // The loop does not stop at a match, so the last Content-Type header naming a charset decides.
  for (const auto& [name, value] : response.headers) {
    if (!iequals(name, "content-type")) continue;
    std::string lower(value);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t at = lower.find("charset=");
    if (at == std::string::npos) continue;
    // Skips the 8 characters of "charset=" and reads up to the next ';'. With no ';' the computed
    // count is still huge, and substr clamps it to the end.
    charset = std::string(strip_quotes(trim(std::string_view(lower).substr(at + 8, lower.find(';', at) - at - 8))));
  }
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "latin-1") {
    std::string text;
    for (unsigned char c : response.body) {
      if (c < 0x80) {
        text += static_cast<char>(c);
      } else {
        // Latin-1 bytes equal their code points, so two UTF-8 bytes are enough: E9 becomes C3 A9.
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return text;
  }
  return to_valid_utf8(response.body);
}

}  // namespace

nlohmann::json ReleaseManifest::to_json() const {
  return {{"version", version},
          {"path", path},
          {"sha512", sha512 ? nlohmann::json(*sha512) : nlohmann::json(nullptr)},
          {"releaseDate", release_date ? nlohmann::json(*release_date) : nlohmann::json(nullptr)}};
}

// Reads flat "key: value" lines, not general YAML. A repeated key overwrites the earlier value,
// and only version and path are required.
std::optional<ReleaseManifest> parse_release_manifest(std::string_view text) {
  std::optional<std::string> version, path, sha512, release_date;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

    const std::string_view trimmed = trim(line);
    // Besides skipping comments and list items, this guarantees that line.front() below has a
    // character to read.
    if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == '-') continue;

    // Indentation is judged on the untrimmed line. A top-level "path:" found later still replaces
    // a path taken from here.
    if (line.front() == ' ' || line.front() == '\t') {
      // Nested keys are ignored, except a files-list "url:" standing in for a missing path.
      if (!path && trimmed.starts_with("url:")) path = std::string(strip_quotes(trim(trimmed.substr(4))));
      continue;
    }
    // Only the first colon splits, so addresses and times keep their own colons.
    const std::size_t colon = trimmed.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = trim(trimmed.substr(0, colon));
    const std::string_view value = strip_quotes(trim(trimmed.substr(colon + 1)));
    // A key with an empty value counts as absent, so a bare "version:" makes the manifest fail.
    if (value.empty()) continue;
    if (key == "version") {
      version = std::string(value);
    } else if (key == "path") {
      path = std::string(value);
    } else if (key == "sha512") {
      sha512 = std::string(value);
    } else if (key == "releaseDate") {
      release_date = std::string(value);
    }
  }
  if (!version || !path) return std::nullopt;
  return ReleaseManifest{std::move(*version), std::move(*path), std::move(sha512), std::move(release_date)};
}

// True only when remote is strictly newer; equal versions give false.
bool compare_versions(std::string_view remote, std::string_view current) {
  return parse_version(remote) > parse_version(current);
}

// The feed base is joined without adding a slash, so it must already end in one. Leading slashes
// of the path are dropped to avoid doubling it.
std::string installer_address(const ReleaseManifest& manifest, std::string_view feed_base) {
  std::string_view path = manifest.path;
  if (path.starts_with("https://")) return std::string(path);
  while (path.starts_with('/')) path.remove_prefix(1);
  return std::string(feed_base) + std::string(path);
}

// Takes the last path component, with both slash kinds as separators: "win\setup.exe" gives
// "setup.exe". Names that are empty or mean a directory fall back to the default.
std::string installer_file_name(const ReleaseManifest& manifest) {
  std::string_view path = manifest.path;
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const std::size_t separator = path.find_last_of("/\\");
  const std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
  // A NUL would cut the name short at the system call.
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) {
    return std::string(kDefaultInstallerFileName);
  }
  return std::string(name);
}

std::string status_text(long status) {
  const std::string_view phrase = reason_phrase(status);
  return std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

Expected<ReleaseManifest, std::string> fetch_release_manifest(HttpClient& client, std::string_view feed_base,
                                                              std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.url = std::string(feed_base) + "latest.yml";
  request.timeout = timeout;
  auto response = client.send(request);
  if (!response) return fail("HTTP error: " + response.error().description);
  if (response->status < 200 || response->status > 299) {
    return fail("Update feed returned HTTP " + status_text(response->status));
  }
  // Checked after the status, so an HTTP error is reported first, and before parsing, because a
  // cut-off body could still contain version and path.
  if (response->body_error) return fail("HTTP error: " + *response->body_error);
  auto manifest = parse_release_manifest(body_text(*response));
  if (!manifest) return fail(std::string(kMalformedManifestMessage));
  return std::move(*manifest);
}

}  // namespace tamrix::net
