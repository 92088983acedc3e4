// The one shared application state: built once by the setup, handed to every command, never
// changed afterwards (each service guards its own inner state).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/boot_watchdog.h"
#include "app/file_logger.h"
#include "app/runtime.h"
#include "app/secure_store.h"
#include "core/database.h"
#include "mesh/server_state.h"
#include "net/http_client.h"
#include "net/updater.h"

namespace tamrix::app {

// The application's version, answered by app_get_version and given to the watchdog and the
// update check.
inline constexpr std::string_view kAppVersion = "2.0.2";

struct AppState {
  std::string version;
  std::filesystem::path data_dir;
  std::shared_ptr<FileLogger> logger;
  std::shared_ptr<core::Database> db;
  std::shared_ptr<SecureStore> store;
  std::shared_ptr<mesh::MeshServerState> mesh_state;
  std::shared_ptr<BootWatchdog> watchdog;
  std::shared_ptr<net::UpdaterState> updater;
  std::shared_ptr<net::HttpClient> http_client;
  // Given by app_send_sync_queue_flushed; the close sequence waits for it.
  std::shared_ptr<Notification> sync_flushed;
};

}  // namespace tamrix::app
