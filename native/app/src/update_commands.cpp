/*
 * Checks for a new release, either because the page asked or as an automatic run. Both paths build
 * the same UpdateCheck and, when it yields a download, send the same two events with the release
 * manifest. The command also logs and reports a failure, reports that nothing is new, and answers
 * its caller in JSON. The automatic run has no caller, so it ignores those two outcomes.
 */
#include "app/update_commands.h"

#include "core/backup.h"

namespace tamrix::app {
namespace {

// The page may have gone away; an event that cannot be sent changes nothing here.
void send(net::EventEmitter& events, const std::string& event, const nlohmann::json& payload) {
  try {
    events.emit(event, payload);
  } catch (...) {
  }
}

net::UpdateCheck make_check(net::HttpClient& client, net::UpdaterState& updater, BootWatchdog& watchdog,
                            net::EventEmitter& events, const std::filesystem::path& data_dir) {
  // The callback keeps a reference to the watchdog, so the watchdog must outlive the returned
  // check. Through it the installer's path reaches the watchdog from inside the check.
  return net::UpdateCheck{client, updater, data_dir, events,
                          [&watchdog](const std::filesystem::path& installer) {
                            watchdog.set_cached_installer(installer);
                          }};
}

void announce_download(net::EventEmitter& events, const net::ReleaseManifest& manifest) {
  const nlohmann::json payload = manifest.to_json();
  send(events, "update-available", payload);
  send(events, "update-downloaded", payload);
}

}  // namespace

Expected<nlohmann::json, std::string> updater_check_for_updates(const UpdateServices& services) {
  // Taken before the feed is contacted, whether or not the check then succeeds.
  (void)core::create_verified_backup(services.db, services.updater.current_version);

  const auto outcome = net::check_for_update(
      make_check(services.client, services.updater, services.watchdog, services.events, services.data_dir));
  if (!outcome) {
    services.logger.log("WARN", "[Updater] Update check failed: " + outcome.error());
    send(services.events, "update-error", {{"message", outcome.error()}});
    return fail(outcome.error());
  }
  // Success has two forms: an empty optional means there is nothing to install, a filled one holds
  // the download. Hence the double dereference below, first of the outcome and then of the
  // optional.
  if (!outcome->has_value()) {
    send(services.events, "update-not-available", nullptr);
    return nlohmann::json{{"success", true}, {"updateInfo", nullptr}};
  }
  const auto& downloaded = **outcome;
  announce_download(services.events, downloaded.manifest);
  return nlohmann::json{{"success", true}, {"updateInfo", downloaded.manifest.to_json()}};
}

void run_auto_update(net::HttpClient& client, net::UpdaterState& updater, BootWatchdog& watchdog,
                     net::EventEmitter& events, const std::filesystem::path& data_dir) {
  const auto outcome = net::check_for_update(make_check(client, updater, watchdog, events, data_dir));
  if (outcome && outcome->has_value()) announce_download(events, (*outcome)->manifest);
}

}  // namespace tamrix::app
