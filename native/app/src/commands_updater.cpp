// Update commands: the check (a task on the pool for blocking work, since it downloads) and the
// hand-off to a downloaded installer, which ends the program.
#include <cstdio>
#include <cstdlib>

#include "app/src/command_support.h"
#include "app/update_commands.h"
#include "mesh/server_state.h"

namespace tamrix::app::commands {

namespace {

inline constexpr const char* kSilentInstallFlag = "/S";

void end_application(const AppHandle& app, int code) {
  if (app.exit_application) return app.exit_application(code);
  // Nothing is left to save: the hub is stopped and the database closed for good.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

void updater_check_for_updates(const Call& call) {
  answer_from_blocking_pool(call, [state = call.state, events = call.context.app.events, app = call.context.app] {
    const UpdateServices services{*state->db,     *state->http_client, *state->updater, *state->watchdog,
                                  *state->logger, events_of(app),      state->data_dir};
    return Reply::from(app::updater_check_for_updates(services));
  });
}

void updater_quit_and_install(const Call& call) {
  AppState& state = *call.state;
  const auto installer = net::cached_installer_path(*state.updater);
  if (!installer) return call.respond.resolve(nlohmann::json{{"success", false}});

  state.logger->log("INFO", "[Updater] Executing silent installer handoff...");
  mesh::stop_mesh_server(*state.mesh_state);
  (void)state.db->optimize_and_checkpoint();
  (void)state.watchdog->mark_clean_exit();
  auto started = launcher_of(call.context.app).start(installer->string(), {kSilentInstallFlag});
  if (!started) {
    state.logger->log("ERROR",
                      "[Updater] Failed to start the update installer " + installer->string() + ": " + started.error());
  }
  // The database is already closed for good, so the program ends whether or not the installer
  // started; the page hears which it was, if the answer still reaches it.
  end_application(call.context.app, 0);
  call.respond.resolve(nlohmann::json{{"success", static_cast<bool>(started)}});
}

}  // namespace tamrix::app::commands
