// The update check as the page and the start-up task run it: the shared check of the updater
// plus the verified snapshot, the watchdog's record of the installer, the log line and the
// update events.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/boot_watchdog.h"
#include "app/file_logger.h"
#include "base/expected.h"
#include "core/database.h"
#include "net/event_emitter.h"
#include "net/http_client.h"
#include "net/updater.h"

namespace tamrix::app {

struct UpdateServices {
  core::Database& db;
  net::HttpClient& client;
  net::UpdaterState& updater;
  BootWatchdog& watchdog;
  FileLogger& logger;
  net::EventEmitter& events;
  std::filesystem::path data_dir;
};

// `updater_check_for_updates`: snapshot (its outcome ignored), then the check. Answers
// {"success": true, "updateInfo": manifest or null}; a failure is logged at WARN, sent as
// "update-error" and answered as the error text.
Expected<nlohmann::json, std::string> updater_check_for_updates(const UpdateServices& services);

// The automatic check (setup runs it once, net::kAutoUpdateDelay after start): no snapshot;
// only a downloaded update is reported, failures and "not newer" stay silent.
void run_auto_update(net::HttpClient& client, net::UpdaterState& updater, BootWatchdog& watchdog,
                     net::EventEmitter& events, const std::filesystem::path& data_dir);

}  // namespace tamrix::app
