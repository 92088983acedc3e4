// /__shell/internals.js: the script the page loads before its own modules. It defines
// window.__TAMRIX_INTERNALS__ = {invoke, transformCallback, config}, which the page's native
// bridge builds on: invoke posts to /ipc/<command> with a per-page channel id and a sequence
// number (the host runs calls in that order), answers the shell's event commands
// ("plugin:event|listen" / "plugin:event|unlisten") itself over the /__shell/events stream, and
// config carries the deployment settings the page needs.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tamrix::app {

// Headers the script stamps on every call.
inline constexpr const char* kSeqHeader = "X-Tamrix-Seq";
inline constexpr const char* kChannelHeader = "X-Tamrix-Channel";

std::string shell_internals_script(const nlohmann::json& config);

}  // namespace tamrix::app
