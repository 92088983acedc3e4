// The start of the native core: the data folder, every long-lived service in a fixed order, the
// watchdog's boot step, the four background tasks, the main window's size and, last, its event
// handler. Four steps can end the start, each with a message of its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "app/close_sequence.h"
#include "app/printer_background.h"
#include "app/runtime.h"
#include "app/secure_store.h"
#include "base/expected.h"
#include "net/event_emitter.h"
#include "net/http_client.h"
#include "net/updater.h"
#include "platform/window.h"

namespace tamrix::app {

inline constexpr const char* kLoggerFailurePrefix = "Failed to initialize FileLogger: ";
inline constexpr const char* kDatabaseFailurePrefix = "Failed to initialize SQLite database: ";
inline constexpr const char* kStoreFailurePrefix = "Failed to initialize SecureStore: ";
inline constexpr const char* kHttpClientFailurePrefix = "Failed to build HTTP client: ";

inline constexpr const char* kDataFolderName = "tamrix-desktop-app";
inline constexpr const char* kAppIdentifier = "com.tamrix.desktop";

// The launch counts as stable once it has run this long.
inline constexpr std::chrono::milliseconds kStableMarkDelay{45000};

// What the setup needs of the program around it.
struct AppShell {
  Runtime& runtime;
  // Sends events to the page; the close and the update check use it.
  std::shared_ptr<net::EventEmitter> events;
  // The window labelled "main"; none when the program has no window.
  std::shared_ptr<platform::Window> main_window;
  std::string version = std::string(kAppVersion);
};

// Starts a printer background task with its own reference to the store.
using PrinterTaskStarter = std::function<void(Runtime&, std::shared_ptr<SecureStore>)>;

struct SetupOptions {
  std::chrono::milliseconds stable_mark_delay = kStableMarkDelay;
  std::chrono::milliseconds auto_update_delay = net::kAutoUpdateDelay;
  std::chrono::milliseconds close_flush_wait = kCloseFlushWait;
  // The printer warm-up (1 s after start) and the printer health loop; an empty starter starts
  // nothing.
  PrinterTaskStarter start_printer_warmup = ::tamrix::app::start_printer_warmup;
  PrinterTaskStarter start_printer_keepalive = ::tamrix::app::start_printer_keepalive;
  // Builds the one outbound HTTP client; the default honours the proxy variables.
  std::function<Expected<std::shared_ptr<net::HttpClient>, std::string>()> build_http_client;
};

// "APPDATA" (trimmed; when set, valid UTF-8 and not blank) joined with "tamrix-desktop-app";
// else $XDG_DATA_HOME (or ~/.local/share) joined with "com.tamrix.desktop"; else ".".
std::filesystem::path resolve_data_dir();

// Runs the whole setup on the calling (main) thread. On success the answer is the application
// state to register, and the main window (when there is one) has its size and its handler.
Expected<std::shared_ptr<AppState>, std::string> setup_app(AppShell& shell, const SetupOptions& options = {});

}  // namespace tamrix::app
