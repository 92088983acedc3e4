// The native end of the command bridge: `handle_invoke` takes one call of the page (a command
// name and its JSON argument object), picks the command from the fixed table of 42, decodes the
// arguments and answers through a one-shot Responder. Thirty commands run at once on the calling
// thread (the host's one dispatcher thread, in arrival order); the twelve task commands are
// started on the runtime and answer from a worker or the blocking pool.
//
// How the host maps the outcomes: NotFound -> 404, InvalidArguments -> 400, Rejected and
// MissingState -> 500, Resolved -> 200. The answer's body is always JSON text: the result, or a
// JSON string holding the error text.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "app/runtime.h"
#include "net/event_emitter.h"
#include "platform/cups_spooler.h"
#include "platform/file_dialog.h"
#include "platform/launcher.h"

namespace tamrix::app {

// Deeper argument values are refused as undecodable, so no value can exhaust the stack of the
// code that walks it.
inline constexpr std::size_t kMaxArgumentDepth = 128;

enum class InvokeOutcome {
  Resolved,          // the body answered a value
  Rejected,          // the body failed; the text is its error
  InvalidArguments,  // an argument could not be decoded; the body did not run
  MissingState,      // the application state is not registered yet; nothing ran
  NotFound,          // the name is not one of the 42 commands; nothing ran
};

struct InvokeAnswer {
  InvokeOutcome outcome = InvokeOutcome::Resolved;
  std::string json;  // the result as JSON text, or a JSON string holding the error text

  bool resolved() const { return outcome == InvokeOutcome::Resolved; }
  // The error text of a rejection (the JSON string's content).
  std::string error_text() const;
};

// Answers a call exactly once, from whichever thread finishes it. Copies share the one answer.
// When the last copy goes without an answer (a task dropped because the runtime stopped), the
// call is rejected with kTaskCancelledText, so no caller waits forever.
class Responder {
 public:
  using Deliver = std::function<void(InvokeAnswer)>;

  explicit Responder(Deliver deliver);

  void resolve(const nlohmann::json& value) const;
  void resolve(const nlohmann::ordered_json& value) const;
  void reject(std::string_view text, InvokeOutcome outcome = InvokeOutcome::Rejected) const;
  bool answered() const;

 private:
  struct Cell;
  void deliver(InvokeAnswer answer) const;

  std::shared_ptr<Cell> cell_;
};

inline constexpr const char* kTaskCancelledText = "The command's task was cancelled before it answered";

// Where the commands find the one AppState the setup registers; empty until then.
class StateRegistry {
 public:
  void set(std::shared_ptr<AppState> state);
  std::shared_ptr<AppState> get() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<AppState> state_;
};

// The shell's application handle as the commands see it: the runtime, the page's event channel,
// the system services that start programs, show dialogs and list printers, and the way to end
// the application.
struct AppHandle {
  Runtime* runtime = nullptr;
  std::shared_ptr<net::EventEmitter> events;          // none: events go nowhere
  std::shared_ptr<platform::Launcher> launcher;       // none: the system launcher
  std::shared_ptr<platform::FileDialog> file_dialog;  // none: every dialog counts as closed
  std::shared_ptr<platform::PrintSpooler> spooler;    // none: the system spooler
  // Ends the application with the exit code; the default ends the process at once.
  std::function<void(int)> exit_application;
};

// What every call gets. Copied into each task, so the host may rebuild it between calls; the
// runtime must outlive every task it runs.
struct InvokeContext {
  AppHandle app;
  std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>();
};

// Runs one call. Answers false for a name outside the table (then the responder has been
// answered with NotFound and the not-found text, and nothing ran); true otherwise, the answer
// given now or later by the task.
bool handle_invoke(const InvokeContext& context, std::string_view command, std::string_view raw_json_args,
                   const Responder& respond);

// The 42 command names in table order, and whether a name runs as a task.
std::span<const std::string_view> command_names();
bool is_task_command(std::string_view command);

// The shell's own texts.
std::string command_not_found_text(std::string_view command);
std::string missing_state_text(std::string_view command);
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason);
// A task's blocking job (printer I/O, a listing, a dialog) that ended by an exception.
std::string blocking_failure_text(std::string_view what);

}  // namespace tamrix::app
