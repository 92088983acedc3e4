/*
 * Takes a command name and its raw JSON arguments, finds the command in a compile-time table and
 * runs its body, either on the calling thread or as a task on the runtime. Before the body runs,
 * the application state is fetched if the command needs it, and a missing state rejects the call.
 * The body answers through a Responder, whose copies share one cell that lets a single answer
 * through and rejects the call as cancelled if the last copy goes unanswered. Answers travel as
 * JSON text, errors included.
 */
#include "app/command_router.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/src/command_support.h"

namespace tamrix::app {

namespace {

using Body = void (*)(const Call&);

// Sync bodies run inside handle_invoke and hold up its caller until they return, so slow work
// belongs under Task.
enum class Runs { Sync, Task };

struct CommandEntry {
  std::string_view name;
  Runs runs;
  // When false, the body runs even before the state is registered and gets a null state pointer,
  // so it must not touch it.
  bool takes_state;
  // Records that refuse a field given twice need the parser to report repeated keys.
  bool strict_keys;
  // A plain function pointer, which lets the table be constexpr; whatever a body needs reaches it
  // through the Call.
  Body body;
};

// One-letter forms that keep each table row on one line.
constexpr Runs S = Runs::Sync;
constexpr Runs T = Runs::Task;

// The fixed table, grouped by area. Only the two updater commands use the application handle
// beyond the runtime; no command takes the window.
constexpr std::array<CommandEntry, 42> kCommands{{
    {"db_query", S, true, false, commands::db_query},
    {"db_count", S, true, false, commands::db_count},
    {"db_insert", S, true, false, commands::db_insert},
    {"db_update", S, true, false, commands::db_update},
    {"db_delete", S, true, false, commands::db_delete},
    {"db_batch", S, true, false, commands::db_batch},
    {"db_execute_raw", S, true, false, commands::db_execute_raw},
    {"db_get_clearance_nonce", S, true, false, commands::db_get_clearance_nonce},
    {"db_clear_all", S, true, false, commands::db_clear_all},
    {"db_create_backup", S, true, false, commands::db_create_backup},
    {"db_create_verified_backup", S, true, false, commands::db_create_verified_backup},
    {"db_export_backup", T, true, false, commands::db_export_backup},
    {"db_restore_backup", T, true, false, commands::db_restore_backup},
    {"db_check_integrity", S, true, false, commands::db_check_integrity},
    {"db_open_backups_folder", S, true, false, commands::db_open_backups_folder},
    {"db_get_user_data_path", S, true, false, commands::db_get_user_data_path},
    {"store_get", S, true, false, commands::store_get},
    {"store_set", S, true, false, commands::store_set},
    {"store_delete", S, true, false, commands::store_delete},
    {"printer_print", T, true, true, commands::printer_print},
    {"printer_test", T, true, true, commands::printer_test},
    {"printer_ping", T, true, true, commands::printer_ping},
    {"printer_disconnect", S, false, false, commands::printer_disconnect},
    {"printer_get_printers", T, false, false, commands::printer_get_printers},
    {"printer_get_serial_ports", T, false, false, commands::printer_get_serial_ports},
    {"net_request", T, true, true, commands::net_request},
    {"net_get_local_subnet", S, false, false, commands::net_get_local_subnet},
    {"bot_request", T, true, true, commands::bot_request},
    {"app_log", S, true, false, commands::app_log},
    {"app_get_version", S, true, false, commands::app_get_version},
    {"app_open_bluetooth_settings", S, false, false, commands::app_open_bluetooth_settings},
    {"app_open_external", S, false, false, commands::app_open_external},
    {"app_send_sync_queue_flushed", S, true, false, commands::app_send_sync_queue_flushed},
    {"mesh_start_server", T, true, false, commands::mesh_start_server},
    {"mesh_stop_server", S, true, false, commands::mesh_stop_server},
    {"mesh_get_pairing_token", S, true, false, commands::mesh_get_pairing_token},
    {"mesh_rotate_pairing_token", T, true, false, commands::mesh_rotate_pairing_token},
    {"updater_check_for_updates", T, true, false, commands::updater_check_for_updates},
    {"updater_quit_and_install", S, true, false, commands::updater_quit_and_install},
    {"watchdog_get_state", S, true, false, commands::watchdog_get_state},
    {"watchdog_get_crash_count", S, true, false, commands::watchdog_get_crash_count},
    {"watchdog_mark_stable", S, true, false, commands::watchdog_mark_stable},
}};

// Built from the table, so the published names follow its order and cannot drift from it.
constexpr std::array<std::string_view, 42> kNames = [] {
  std::array<std::string_view, 42> names{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) names[i] = kCommands[i].name;
  return names;
}();

// Names grouped by length: a name is compared only with the few commands of its own length,
// and a length no command has is refused without any comparison.
constexpr std::size_t kLongestName = 27;

// order holds table positions sorted by name length, and start marks where each length begins. The
// two extra slots cover length 0 and the end mark after the longest length, so start[n + 1] exists
// for n = 27.
struct LengthIndex {
  std::array<std::uint8_t, kLongestName + 2> start{};  // start[n]..start[n+1]: entries of length n
  std::array<std::uint8_t, 42> order{};
};

// One pass over the table per length, done at compile time. The single 7-letter name, app_log at
// position 28, makes order[0] 28 and start[8] 1. The three 8-letter names, at positions 0, 1 and
// 5, come next, so start[9] is 4.
constexpr LengthIndex kByLength = [] {
  LengthIndex index{};
  std::size_t next = 0;
  for (std::size_t length = 0; length <= kLongestName; ++length) {
    index.start[length] = static_cast<std::uint8_t>(next);
    for (std::size_t i = 0; i < kCommands.size(); ++i) {
      if (kCommands[i].name.size() == length) index.order[next++] = static_cast<std::uint8_t>(i);
    }
  }
  index.start[kLongestName + 1] = static_cast<std::uint8_t>(next);
  return index;
}();

// A name longer than kLongestName would never be put in the index and so never be found. This
// turns that mistake into a build error; raise the constant when adding such a name.
static_assert([] {
  for (const CommandEntry& entry : kCommands) {
    if (entry.name.size() > kLongestName) return false;
  }
  return true;
}());

const CommandEntry* find_command(std::string_view name) {
  // Keeps the index below within start: a name of 27 characters reads start[28], the last slot.
  // The pointer returned leads into the static table, so a task may hold it for as long as it
  // likes.
  if (name.size() > kLongestName) return nullptr;
  for (std::size_t i = kByLength.start[name.size()]; i < kByLength.start[name.size() + 1]; ++i) {
    const CommandEntry& entry = kCommands[kByLength.order[i]];
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// Steps 1 to 5 of a call, on whichever thread runs it.
void run_command(const CommandEntry& entry, const InvokeContext& context, std::string payload,
                 const Responder& respond) {
  // This shared pointer keeps the state alive while the body runs, even if the registry is given
  // another one meanwhile.
  std::shared_ptr<AppState> state;
  if (entry.takes_state) {
    state = context.states->get();
    if (!state) {
      respond.reject(missing_state_text(entry.name), InvokeOutcome::MissingState);
      return;
    }
  }
  // The arguments and the Call end when the body returns. A body that carries on elsewhere must
  // take its own copies of what it needs, the responder among them.
  CommandArguments args(entry.name, std::move(payload), entry.strict_keys);
  entry.body(Call{context, entry.name, std::move(state), args, respond});
}

// Compact output. Invalid UTF-8 is replaced by the Unicode replacement character; the library's
// default would throw and leave the call without its answer.
std::string dump(const auto& value) { return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace

// Undoes the encoding done by reject: a JSON string gives its bare text. Anything else, including
// text that does not parse, is returned as it stands.
std::string InvokeAnswer::error_text() const {
  try {
    const auto parsed = nlohmann::json::parse(json);
    if (parsed.is_string()) return parsed.get<std::string>();
  } catch (const nlohmann::json::exception&) {
  }
  return json;
}

// Shared by the copies of one Responder, so its destructor runs when the last copy goes. That is
// how a dropped task still answers its caller.
struct Responder::Cell {
  explicit Cell(Deliver deliver) : deliver(std::move(deliver)) {}
  ~Cell() {
    if (!answered.exchange(true) && deliver) {
      deliver(InvokeAnswer{InvokeOutcome::Rejected, dump(nlohmann::json(kTaskCancelledText))});
    }
  }
  Deliver deliver;
  // Atomic because copies may answer from different threads. The exchange lets exactly one of them
  // see false and deliver.
  std::atomic<bool> answered{false};
};

Responder::Responder(Deliver deliver) : cell_(std::make_shared<Cell>(std::move(deliver))) {}

void Responder::deliver(InvokeAnswer answer) const {
  // The first answer wins and later ones are dropped silently, so a body may reject after an
  // earlier resolve without harm.
  if (cell_->answered.exchange(true)) return;
  if (cell_->deliver) cell_->deliver(std::move(answer));
}

void Responder::resolve(const nlohmann::json& value) const { deliver({InvokeOutcome::Resolved, dump(value)}); }

void Responder::resolve(const nlohmann::ordered_json& value) const { deliver({InvokeOutcome::Resolved, dump(value)}); }

// The text is encoded as a JSON string, so quotes and line breaks in it survive the journey and
// error_text can restore it.
void Responder::reject(std::string_view text, InvokeOutcome outcome) const {
  deliver({outcome, dump(nlohmann::json(std::string(text)))});
}

bool Responder::answered() const { return cell_->answered.load(); }

void StateRegistry::set(std::shared_ptr<AppState> state) {
  std::lock_guard lock(mutex_);
  state_ = std::move(state);
}

// Returns a shared pointer by value, so the lock is held just for the copy and the caller keeps
// the state for as long as it needs. Null until set has been called with a state.
std::shared_ptr<AppState> StateRegistry::get() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// False means the name is unknown, and the rejection has then already been sent. True means the
// command was run or queued, not that it succeeded; the outcome comes through respond.
bool handle_invoke(const InvokeContext& context, std::string_view command, std::string_view raw_json_args,
                   const Responder& respond) {
  const CommandEntry* entry = find_command(command);
  if (entry == nullptr) {
    respond.reject(command_not_found_text(command), InvokeOutcome::NotFound);
    return false;
  }
  if (entry->runs == Runs::Sync) {
    run_command(*entry, context, std::string(raw_json_args), respond);
    return true;
  }
  // The task owns everything it needs; the dispatcher moves on to the next call at once.
  context.app.runtime->spawn([entry, context, payload = std::string(raw_json_args), respond]() mutable {
    // The lambda is mutable so that the payload can be moved out instead of copied a second time.
    run_command(*entry, context, std::move(payload), respond);
  });
  return true;
}

std::span<const std::string_view> command_names() { return kNames; }

// An unknown name gives false, the same as a Sync command, so this cannot be used to test whether
// a command exists.
bool is_task_command(std::string_view command) {
  const CommandEntry* entry = find_command(command);
  return entry != nullptr && entry->runs == Runs::Task;
}

std::string command_not_found_text(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

std::string missing_state_text(std::string_view command) {
  return "state not managed for field `state` on command `" + std::string(command) +
         "`: the application state is not registered yet";
}

std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// Shared helpers of the bodies.

void Reply::send(const Responder& respond) const {
  // Exactly one of three contents is sent. The ordered form has its own branch because converting
  // it to plain json would sort its keys.
  if (const auto* value = std::get_if<nlohmann::json>(&content_)) {
    respond.resolve(*value);
  } else if (const auto* ordered = std::get_if<nlohmann::ordered_json>(&content_)) {
    respond.resolve(*ordered);
  } else {
    respond.reject(std::get<Failure>(content_).text);
  }
}

std::string blocking_failure_text(std::string_view what) {
  return "The command's blocking task failed: " + std::string(what);
}

platform::Launcher& launcher_of(const AppHandle& app) {
  return app.launcher ? *app.launcher : *platform::system_launcher();
}

net::EventEmitter& events_of(const AppHandle& app) {
  // Stands in when the program has no page to tell.
  struct SilentEvents final : net::EventEmitter {
    void emit(const std::string&, const nlohmann::json&) override {}
  };
  // One instance for the whole process, so the reference returned stays valid after the call. It
  // holds no data, so callers can share it.
  static SilentEvents silent;
  return app.events ? *app.events : silent;
}

}  // namespace tamrix::app
