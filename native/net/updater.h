// The update feed: "latest.yml" and its reading, version comparison, and the verified download
// of the installer into "pending-updates". Every failure is a message meant for the user.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/expected.h"
#include "base/poison_mutex.h"
#include "net/event_emitter.h"
#include "net/http_client.h"

namespace tamrix::net {

// Built-in feed base; the deployment setting TAMRIX_UPDATE_FEED_URL replaces it.
inline constexpr std::string_view kDefaultUpdateFeedUrl = "https://releases.tamrix.in/desktop/";
inline constexpr const char* kUpdateFeedUrlVariable = "TAMRIX_UPDATE_FEED_URL";
inline constexpr std::string_view kDefaultInstallerFileName = "Tamrix-Update-Setup.exe";
inline constexpr std::string_view kPendingUpdatesFolder = "pending-updates";
// The automatic check runs once, this long after start.
inline constexpr std::chrono::seconds kAutoUpdateDelay{8};

inline constexpr std::string_view kMalformedManifestMessage = "Malformed latest.yml release manifest";
inline constexpr std::string_view kMissingChecksumMessage = "Release manifest has no sha512 checksum";
inline constexpr std::string_view kChecksumMismatchMessage =
    "Downloaded update installer failed SHA-512 checksum verification";

struct ReleaseManifest {
  std::string version;
  std::string path;
  std::optional<std::string> sha512;
  std::optional<std::string> release_date;

  // {"version", "path", "sha512", "releaseDate"}; an absent field is null.
  nlohmann::json to_json() const;
  bool operator==(const ReleaseManifest&) const = default;
};

// The updater's share of the application state.
struct UpdaterState {
  UpdaterState(std::string version, std::string base) : current_version(std::move(version)), feed_base(std::move(base)) {}

  const std::string current_version;
  const std::string feed_base;  // always ends in "/"
  // The last installer downloaded and verified in this process. A poisoned lock reads as empty.
  PoisonMutex<std::optional<std::filesystem::path>> cached_installer;
  // Checks run one at a time: they would otherwise write the same partial file.
  std::mutex check_in_progress;
};

// The configured base when given, else the built-in one; "/" is appended when missing.
std::shared_ptr<UpdaterState> resolve_update_feed_url(const std::string& current_version,
                                                      const std::optional<std::string>& configured);

// An https address, or an http address on a loopback host (the test stand-in).
bool is_acceptable_feed_base(std::string_view url);

// TAMRIX_UPDATE_FEED_URL: nothing when unset or empty; an address that is neither https nor
// loopback http is refused with a message naming the setting.
Expected<std::optional<std::string>, std::string> update_feed_url_from_environment();

// The cached installer, or nothing when the cell is empty or its lock poisoned.
std::optional<std::filesystem::path> cached_installer_path(UpdaterState& updater);

// Reads the line subset of YAML the feed uses; nothing without both version and path.
std::optional<ReleaseManifest> parse_release_manifest(std::string_view text);

// True when `remote` is strictly newer than `current` by (major, minor, patch).
bool compare_versions(std::string_view remote, std::string_view current);

// An "https://" path as it is; any other path appended to the base without its leading "/".
std::string installer_address(const ReleaseManifest& manifest, std::string_view feed_base);

// The last component of the path ("/" and "\" both separate), or the default name.
std::string installer_file_name(const ReleaseManifest& manifest);

// "Setup.exe" -> "Setup.exe.part": the file the download is written to until verified.
std::filesystem::path partial_installer_path(const std::filesystem::path& final_path);

// Standard Base64 of the SHA-512 digest of the file, read in pieces.
Expected<std::string, std::string> sha512_base64_of_file(const std::filesystem::path& file);

// "404 Not Found"; "599 <unknown status code>" for a code without a registered phrase.
std::string status_text(long status);

// GET <base>latest.yml within `timeout`, status check, parse.
Expected<ReleaseManifest, std::string> fetch_release_manifest(HttpClient& client, std::string_view feed_base,
                                                              std::chrono::milliseconds timeout =
                                                                  std::chrono::seconds(15));

struct UpdateCheck {
  HttpClient& client;
  UpdaterState& updater;
  std::filesystem::path data_dir;
  EventEmitter& events;  // receives "update-download-progress"
  // Told the final path of a verified installer (the boot watchdog's record).
  std::function<void(const std::filesystem::path&)> record_installer;
  std::chrono::milliseconds manifest_timeout = std::chrono::seconds(15);
  std::chrono::milliseconds download_timeout = std::chrono::seconds(120);
};

struct DownloadedUpdate {
  ReleaseManifest manifest;
  std::filesystem::path installer;
};

// One check: manifest, comparison, download, verification, caching. Answers nothing when the
// feed offers no newer release. Waits while another check runs.
Expected<std::optional<DownloadedUpdate>, std::string> check_for_update(const UpdateCheck& check);

}  // namespace tamrix::net
