// The loopback host: how the page, the tests and scripts reach the core. It listens on
// 127.0.0.1 only and serves
//   GET  /__shell/launch?token=…  sets the launch cookie and sends the browser to the interface
//   GET  /…                       the embedded interface files, with the shell's content policy
//   GET  /__shell/internals.js    the shell internals and the runtime configuration
//   POST /ipc/<command>           one command; 200 with the JSON answer, else 404 / 400 / 500
//                                 with the error text as a JSON string
//   GET  /__shell/events          the core's events as a server-sent event stream
//   POST /__shell/close           a close request, as from the window's close button
// Every request must name the host's own origin in Host (and Origin, when sent), and every
// request but the launch page must carry the launch token (cookie, or X-Tamrix-Token for
// scripts); anything else gets 403 and runs nothing. No CORS headers are ever sent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "app/call_sequencer.h"
#include "app/command_dispatcher.h"
#include "app/command_router.h"
#include "app/event_streams.h"
#include "app/ui_files.h"
#include "core/expected.h"

namespace httplib {
class Server;
struct Request;
}

namespace tamrix::app {

inline constexpr const char* kTokenHeader = "X-Tamrix-Token";
inline constexpr const char* kLaunchPath = "/__shell/launch";

// What the host serves, prepared once at start.
struct HostContent {
  std::shared_ptr<const UiFiles> files;
  std::string index_html;  // the interface's index with its page policy filled in; empty: none
  std::string shell_policy;
  std::string internals_script;
};

struct HostOptions {
  std::uint16_t port = 0;  // 0: any free port
  std::string token;
  HostContent content;
  // Runs one call on the dispatcher thread; must answer `respond` now or later.
  std::function<void(std::string_view command, std::string_view args, const Responder& respond)> invoke;
  // A close request (POST /__shell/close); runs the close sequence.
  std::function<void()> request_close;
  std::shared_ptr<EventStreams> events;
};

class LoopbackHost {
 public:
  // Binds the port without serving yet, so a busy port ends the start before anything else runs.
  static Expected<std::unique_ptr<LoopbackHost>, std::string> bind(HostOptions options);

  struct PrivateTag {};
  LoopbackHost(PrivateTag, HostOptions options, std::unique_ptr<httplib::Server> server, std::uint16_t port);
  ~LoopbackHost();
  LoopbackHost(const LoopbackHost&) = delete;
  LoopbackHost& operator=(const LoopbackHost&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  const std::string& origin() const { return origin_; }
  // The one place the token is shown: the address that opens the interface.
  std::string launch_url() const;

  // Serves on a thread of its own.
  void start();
  // Ends every event stream, stops taking connections, lets running requests finish, drops
  // held calls and stops the dispatcher. Safe to call twice.
  void stop();

 private:
  void install_routes();
  bool request_allowed(const httplib::Request& request) const;

  HostOptions options_;
  std::unique_ptr<httplib::Server> server_;
  const std::uint16_t port_;
  const std::string origin_;
  const std::string host_header_;
  const std::string cookie_name_;
  CommandDispatcher dispatcher_;
  std::unique_ptr<CallSequencer> sequencer_;
  std::thread serving_;
  bool stopped_ = false;
};

}  // namespace tamrix::app
