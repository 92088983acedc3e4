// The loopback host: how the page, the tests and scripts reach the core. It listens on
// 127.0.0.1 only and serves
//   GET  /__shell/launch?token=…  sets the launch cookie and sends the browser to the interface
//   GET  /…                       the embedded interface files, with the shell's content policy
//   GET  /__shell/internals.js    the shell internals and the runtime configuration
//   POST /ipc/<command>           one command; 200 with the JSON answer, else 404 / 400 / 500
//                                 with the error text as a JSON string
//   GET  /__shell/ws              the page's one WebSocket: calls {id, cmd, args} in, answers
//                                 {id, ok} / {id, error, status} and events {event, payload} out
//   GET  /__shell/events          the core's events as a server-sent event stream
//   POST /__shell/close           a close request, as from the window's close button
// Every request must name the host's own origin in Host (and Origin, when sent), and every
// request but the launch page must carry the launch token (cookie, or X-Tamrix-Token for
// scripts); anything else gets 403 before any body is read or any upgrade, and runs nothing.
// No CORS headers are ever sent.
//
// One io thread serves every connection and stands in for the desktop shell's main thread:
// calls reach the router on it in order. Commands that need no database (printing, version,
// store) run there and answer at once; task commands answer from the runtime's workers. The
// database commands (and any call of 256 KiB or more) run on the database lane, a few threads
// of the host's own, so one caller's statement never holds another caller's print or answer.
//
// Each call runs as its session: the page's channel (the socket's "channel" query parameter,
// or X-Tamrix-Channel), else "script". A page session's calls start in the order sent: while
// one of its calls is on the lane, its later calls wait behind it, whatever they are. Script
// calls promise no order among themselves, but their lane calls run one at a time.
//
// A database transaction belongs to the session that opened it: a database call of another
// session is held off the lane (behind that session's earlier calls) until the transaction
// ends, and after kTransactionWait runs and is refused as busy; it never runs inside it. When a
// page's last socket closes, when a page socket of another session opens while the owner has
// none, when the owner stays quiet for kIdleTransactionLimit, or when the transaction has been
// open for kTransactionLifeLimit however busy its owner keeps it, the core rolls it back.
//
// Answers built and not yet written out are counted by session (a page's channel, or "script"),
// so one page that does not read its answers never refuses another page's reads. A session (or
// one page socket) that owes about 128 MiB gets no more: the host reads no more of that socket's
// calls, runs none of the session's queued ones, and refuses the session's calls whose answer may
// be large (rows, a stored value, a network reply; a call of 256 KiB or more, whose answer may be
// as large) with kAnswersBusyText before they run, until the page has read enough. Every other
// session goes on while the answers owed in all stay under about 256 MiB; past that only pages
// owing under 4 MiB go on, from 64 MiB kept above the bound for them, and a page owing nothing
// still always gets an answer of up to 64 KiB (a row, a count): a larger one is answered with
// kAnswersBusyText instead. A call with a small answer (a count, a write) always runs and answers.
// A page that sends its close frame, or whose connection ends, gives back at once what it was
// owed. Reads run on a lane of their own, so a count or a write never waits in line behind other
// pages' large answers being built.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/command_router.h"
#include "app/event_streams.h"
#include "app/ui_files.h"
#include "base/expected.h"
#include "core/database.h"

namespace tamrix::app {

inline constexpr const char* kTokenHeader = "X-Tamrix-Token";
inline constexpr const char* kLaunchPath = "/__shell/launch";
// The session of calls that name no channel.
inline constexpr const char* kScriptSession = "script";
// A transaction whose owner has run nothing for this long is rolled back.
inline constexpr std::chrono::seconds kIdleTransactionLimit{30};
// A transaction open this long is rolled back however busy its owner keeps it: every write the
// page makes takes well under a second, and meanwhile no other session or hub push can write.
inline constexpr std::chrono::seconds kTransactionLifeLimit{120};
// The refusal of a call whose answer finds no room: the answers callers have not read yet fill
// what the core keeps for them. Answered as a rejection (500).
inline constexpr const char* kAnswersBusyText =
    "Core busy: too many answers are waiting to be read; try again in a moment";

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
  // Runs one call on the host's io thread; must answer `respond` now or later.
  std::function<void(std::string_view command, std::string_view args, const Responder& respond)> invoke;
  // A close request (POST /__shell/close); runs the close sequence.
  std::function<void()> request_close;
  std::shared_ptr<EventStreams> events;
  // The database once the setup has made it (none yet: calls run at once, nothing is held).
  std::function<std::shared_ptr<core::Database>()> database;
};

class LoopbackHost {
 public:
  // Binds the port without serving yet, so a busy port ends the start before anything else runs.
  static Expected<std::unique_ptr<LoopbackHost>, std::string> bind(HostOptions options);

  struct Impl;
  explicit LoopbackHost(std::unique_ptr<Impl> impl);
  ~LoopbackHost();
  LoopbackHost(const LoopbackHost&) = delete;
  LoopbackHost& operator=(const LoopbackHost&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>"
  const std::string& origin() const;
  // The one place the token is shown: the address that opens the interface.
  std::string launch_url() const;

  // Serves on a thread of its own.
  void start();
  // Tells the host that the open database transaction ended, so held calls can run. Any thread.
  void transaction_ended();

  // Page channels the host and its call sequencer remember, whichever remembers more. Tests.
  std::size_t remembered_channels_for_test();
  // Bytes of answers built and not yet written out, with the room large calls hold. Tests.
  std::size_t answer_bytes_owed_for_test() const;

  // Ends every event stream and page socket, stops taking connections, gives running requests
  // a moment to answer, drops held calls and stops the io thread. Safe to call twice.
  void stop();

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tamrix::app
