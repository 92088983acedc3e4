// Boot watchdog commands: the state, the crash count and the stable mark.
#include "app/boot_watchdog.h"
#include "app/src/command_support.h"

namespace tamrix::app::commands {

void watchdog_get_state(const Call& call) { call.respond.resolve(app::watchdog_get_state(*call.state->watchdog)); }

void watchdog_get_crash_count(const Call& call) {
  call.respond.resolve(app::watchdog_get_crash_count(*call.state->watchdog));
}

void watchdog_mark_stable(const Call& call) { call.respond.resolve(app::watchdog_mark_stable(*call.state->watchdog)); }

}  // namespace tamrix::app::commands
