#include "app/setup.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "app/boot_watchdog.h"
#include "app/update_commands.h"
#include "app/window_state.h"
#include "base/unicode_text.h"
#include "mesh/white_space.h"

namespace tamrix::app {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<fs::path> home_folder() {
  if (auto home = environment("HOME"); home && !home->empty()) return fs::path(*home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

// The user's own application-data folder, standing in for the roaming one.
std::optional<fs::path> user_data_folder() {
  // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
  if (auto xdg = environment("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
  if (auto home = home_folder()) return *home / ".local" / "share";
  return std::nullopt;
}

// The feed address from the deployment setting; an unusable setting leaves the built-in feed
// in place and says why in the log.
std::optional<std::string> configured_feed(FileLogger& logger) {
  auto configured = net::update_feed_url_from_environment();
  if (configured) return *configured;
  logger.log("WARN", "[Updater] " + configured.error() + "; using the built-in update feed");
  return std::nullopt;
}

// The watchdog's boot step; on a crash loop the database may go back to the verified snapshot
// (see recover_from_crash_loop for when). Nothing here ends the start; the crash loop and what
// was done about it, with where the replaced database is kept, are logged; after a rollback the
// kept copy's path is also stored for the page.
void run_boot_step(const AppState& state) {
  const auto crash_loop = state.watchdog->begin_boot(state.version, *state.db);
  if (!crash_loop || !*crash_loop) return;
  state.logger->log("WARN", kCrashLoopLogLine);
  const CrashLoopOutcome outcome = recover_from_crash_loop(*state.watchdog, *state.db);
  state.logger->log("WARN", outcome.log_line);
  if (!outcome.rolled_back) return;
  (void)state.watchdog->mark_stable();
  // The page names the kept copy in its settings; the log line above already does.
  if (auto recorded = state.store->set(std::string(kRollbackKeptCopyKey), outcome.kept->string()); !recorded) {
    state.logger->log("WARN", "[Watchdog] Could not record the kept copy for the page: " + recorded.error().shown());
  }
}

void start_mark_stable_timer(Runtime& runtime, std::shared_ptr<BootWatchdog> watchdog,
                             std::chrono::milliseconds delay) {
  runtime.spawn_after(delay, [watchdog = std::move(watchdog)] { (void)watchdog->mark_stable(); });
}

// The check sends its HTTP requests from the blocking pool so that a slow feed never holds a
// worker thread.
void start_auto_update(Runtime& runtime, const AppState& state, std::shared_ptr<net::EventEmitter> events,
                       std::chrono::milliseconds delay) {
  runtime.spawn_after(delay, [&runtime, client = state.http_client, updater = state.updater,
                              watchdog = state.watchdog, events = std::move(events), data_dir = state.data_dir] {
    runtime.spawn_blocking([client, updater, watchdog, events, data_dir] {
      run_auto_update(*client, *updater, *watchdog, *events, data_dir);
    });
  });
}

// Stands in when the program has no page to tell.
struct SilentEvents : net::EventEmitter {
  void emit(const std::string&, const nlohmann::json&) override {}
};

void start_background_tasks(AppShell& shell, const SetupOptions& options, const AppState& state) {
  start_mark_stable_timer(shell.runtime, state.watchdog, options.stable_mark_delay);
  if (options.start_printer_warmup) options.start_printer_warmup(shell.runtime, state.store);
  if (options.start_printer_keepalive) options.start_printer_keepalive(shell.runtime, state.store);
  start_auto_update(shell.runtime, state, shell.events ? shell.events : std::make_shared<SilentEvents>(),
                    options.auto_update_delay);
}

}  // namespace

fs::path resolve_data_dir() {
  if (auto appdata = environment("APPDATA"); appdata && to_valid_utf8(*appdata) == *appdata) {
    const std::string trimmed = mesh::trim_white_space(*appdata);
    if (!trimmed.empty()) return fs::path(trimmed) / kDataFolderName;
  }
  if (auto folder = user_data_folder()) return *folder / kAppIdentifier;
  return fs::path(".");
}

Expected<std::shared_ptr<AppState>, std::string> setup_app(AppShell& shell, const SetupOptions& options) {
  // Gathered here and published as one state at the end; nothing is visible to commands before.
  AppState state;
  state.data_dir = resolve_data_dir();
  state.version = shell.version;

  auto logger = FileLogger::create(state.data_dir);
  if (!logger) return fail(kLoggerFailurePrefix + logger.error());
  state.logger = std::move(*logger);

  auto db = core::Database::create(state.data_dir);
  if (!db) return fail(kDatabaseFailurePrefix + db.error().shown());
  state.db = std::move(*db);

  auto store = load_secure_store(state.data_dir,
                                 [logger = state.logger](const std::string& line) { logger->log("WARN", line); });
  if (!store) return fail(kStoreFailurePrefix + store.error().shown());
  state.store = std::move(*store);

  state.mesh_state = mesh::init_mesh_state(state.db);
  state.mesh_state->events = shell.events;
  state.watchdog = BootWatchdog::load(state.data_dir, state.version);
  state.updater = net::resolve_update_feed_url(state.version, configured_feed(*state.logger));

  auto client = options.build_http_client ? options.build_http_client() : net::build_http_client();
  if (!client) return fail(kHttpClientFailurePrefix + client.error());
  state.http_client = std::move(*client);

  state.sync_flushed = std::make_shared<Notification>();

  run_boot_step(state);
  start_background_tasks(shell, options, state);

  std::optional<InitialWindow> initial;
  if (shell.main_window) initial = restore_window_state(*shell.main_window, *state.store);

  auto registered = std::make_shared<AppState>(std::move(state));

  if (shell.main_window) {
    attach_main_window_handler(*shell.main_window,
                               CloseServices{shell.runtime, shell.main_window, registered->store,
                                             registered->sync_flushed, registered->db, registered->mesh_state,
                                             registered->watchdog, shell.events, registered->logger,
                                             options.close_flush_wait},
                               initial->size);
  }
  return registered;
}

}  // namespace tamrix::app
