// Small application commands: the page's log lines, the version, links and the Bluetooth
// settings opened on the desktop, and the page's answer to the close sequence.
#include <array>
#include <vector>

#include "app/close_sequence.h"
#include "app/src/command_support.h"
#include "net/url_guard.h"

namespace tamrix::app::commands {

namespace {

struct ProgramStart {
  const char* program;
  std::vector<std::string> arguments;
};

// Desktops differ in where their Bluetooth settings live; the first one that starts wins.
const std::array<ProgramStart, 3>& bluetooth_settings_programs() {
  static const std::array<ProgramStart, 3> programs{{
      {"gnome-control-center", {"bluetooth"}},
      {"blueman-manager", {}},
      {"systemsettings", {"kcm_bluetooth"}},
  }};
  return programs;
}

}  // namespace

void app_log(const Call& call) {
  auto level = call.args.text("level");
  if (!level) return call.reject_argument(level.error());
  auto message = call.args.text("message");
  if (!message) return call.reject_argument(message.error());
  call.respond.resolve(nlohmann::json(call.state->logger->log(*level, "[Renderer] " + *message)));
}

void app_get_version(const Call& call) { call.respond.resolve(nlohmann::json(call.state->version)); }

void app_open_bluetooth_settings(const Call& call) {
  platform::Launcher& launcher = launcher_of(call.context.app);
  for (const ProgramStart& start : bluetooth_settings_programs()) {
    if (launcher.start(start.program, start.arguments)) return call.respond.resolve(nlohmann::json(true));
  }
  call.respond.resolve(nlohmann::json(false));
}

void app_open_external(const Call& call) {
  auto url = call.args.text("url");
  if (!url) return call.reject_argument(url.error());
  if (auto allowed = net::check_open_external_url(*url); !allowed) return call.respond.reject(allowed.error());
  // The URL is one argument of the opener; no shell ever sees it.
  const bool started = static_cast<bool>(launcher_of(call.context.app).start(platform::kDesktopOpener, {*url}));
  call.respond.resolve(nlohmann::json(started));
}

void app_send_sync_queue_flushed(const Call& call) {
  call.respond.resolve(app::app_send_sync_queue_flushed(*call.state));
}

}  // namespace tamrix::app::commands
