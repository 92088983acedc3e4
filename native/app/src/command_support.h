// What the command bodies share: the decoded view of a call's arguments, the call itself, and
// the way a task body answers from the pool for blocking work. Private to the router.
#pragma once

#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/command_router.h"
#include "base/record_decoding.h"
#include "base/strict_json.h"
#include "core/query.h"
#include "core/write.h"
#include "net/bot_request.h"
#include "net/net_request.h"
#include "printer/types.h"

namespace tamrix::app {


// A call's arguments, read key by key in the order the command names them. The payload is
// parsed on the first read, so a command without arguments never looks at it. Every failure
// is the full invalid-argument text naming the key and the command.
class CommandArguments {
 public:
  // `track_repeated_keys`: remember keys given twice, for the records that refuse them.
  CommandArguments(std::string_view command, std::string payload, bool track_repeated_keys);

  Decoded<std::string> text(std::string_view key);
  // Any value, null included; the key must be present.
  Decoded<nlohmann::json> value(std::string_view key);
  Decoded<std::optional<bool>> optional_bool(std::string_view key);
  Decoded<std::optional<std::uint16_t>> optional_u16(std::string_view key);
  // Refuses a payload that is not a JSON object (naming `key`), for a command whose arguments
  // are all optional and would otherwise take any value as "no arguments".
  Decoded<void> require_object(std::string_view key);
  Decoded<std::optional<std::string>> optional_text(std::string_view key);
  Decoded<std::optional<std::vector<nlohmann::json>>> optional_list(std::string_view key);
  Decoded<core::QueryOptions> query_options();  // the key "options"; absent gives empty options
  Decoded<std::vector<core::BatchOperation>> batch_operations(std::string_view key);
  Decoded<printer::DesktopPrinterConfig> printer_config(std::string_view key);
  Decoded<std::optional<printer::PrintOptions>> print_options(std::string_view key);
  Decoded<net::NetRequestParams> net_request_params(std::string_view key);
  Decoded<net::BotRequestParams> bot_request_params(std::string_view key);

 private:
  // The payload's member under `key`: nullptr when absent, or the failure text when the
  // payload could not be parsed.
  Decoded<const nlohmann::json*> member(std::string_view key);
  std::vector<std::string> repeated_keys_of(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view reason) const;

  std::string command_;
  std::string payload_;
  bool track_repeated_keys_;
  bool parsed_ = false;
  std::optional<std::string> parse_error_;
  StrictJsonDocument document_;
};

// One call as a body sees it.
struct Call {
  const InvokeContext& context;
  std::string_view command;
  std::shared_ptr<AppState> state;  // set for every command that takes the state
  CommandArguments& args;
  const Responder& respond;

  void reject_argument(const std::string& text) const { respond.reject(text, InvokeOutcome::InvalidArguments); }
};

// What a blocking job answers: a value, or an error text that rejects the call.
class Reply {
 public:
  static Reply value(nlohmann::json value) { return Reply(std::move(value)); }
  static Reply value(nlohmann::ordered_json value) { return Reply(std::move(value)); }
  static Reply error(std::string text) { return Reply(Failure{std::move(text)}); }
  template <class T>
  static Reply from(Expected<T, std::string> outcome) {
    if (!outcome) return error(std::move(outcome.error()));
    return value(std::move(*outcome));
  }

  void send(const Responder& respond) const;

 private:
  struct Failure {
    std::string text;
  };
  template <class T>
  explicit Reply(T content) : content_(std::move(content)) {}

  std::variant<nlohmann::json, nlohmann::ordered_json, Failure> content_;
};

// Runs `job` on the pool for blocking work and answers the call with its reply. A job that ends
// by an exception rejects the call with the failure's text; a job dropped because the runtime
// stopped leaves the responder to its cancellation answer.
template <class Job>
void answer_from_blocking_pool(const Call& call, Job job, Runtime::Lane lane = Runtime::Lane::Blocking) {
  call.context.app.runtime->spawn_blocking([respond = call.respond, job = std::move(job)]() mutable {
    try {
      job().send(respond);
    } catch (const std::exception& failure) {
      respond.reject(blocking_failure_text(failure.what()));
    } catch (...) {
      respond.reject(blocking_failure_text("unknown failure"));
    }
  }, lane);
}

// The same on the outbound lane, within the share of `destination`: a host that never answers
// holds only the calls to itself.
template <class Job>
void answer_from_outbound_lane(const Call& call, std::string destination, Job job) {
  call.context.app.runtime->spawn_outbound(std::move(destination), [respond = call.respond, job = std::move(job)]() mutable {
    try {
      job().send(respond);
    } catch (const std::exception& failure) {
      respond.reject(blocking_failure_text(failure.what()));
    } catch (...) {
      respond.reject(blocking_failure_text("unknown failure"));
    }
  });
}

// The application handle's services, with the system ones standing in for any not given.
platform::Launcher& launcher_of(const AppHandle& app);
net::EventEmitter& events_of(const AppHandle& app);

// The command bodies, one per command, grouped by area (commands_<area>.cpp).
namespace commands {

void db_query(const Call& call);
void db_count(const Call& call);
void db_insert(const Call& call);
void db_update(const Call& call);
void db_delete(const Call& call);
void db_batch(const Call& call);
void db_execute_raw(const Call& call);
void db_get_clearance_nonce(const Call& call);
void db_clear_all(const Call& call);
void db_create_backup(const Call& call);
void db_create_verified_backup(const Call& call);
void db_export_backup(const Call& call);
void db_restore_backup(const Call& call);
void db_check_integrity(const Call& call);
void db_open_backups_folder(const Call& call);
void db_get_user_data_path(const Call& call);

void store_get(const Call& call);
void store_set(const Call& call);
void store_delete(const Call& call);

void printer_print(const Call& call);
void printer_test(const Call& call);
void printer_ping(const Call& call);
void printer_disconnect(const Call& call);
void printer_get_printers(const Call& call);
void printer_get_serial_ports(const Call& call);

void net_request(const Call& call);
void net_get_local_subnet(const Call& call);

void bot_request(const Call& call);

void app_log(const Call& call);
void app_get_version(const Call& call);
void app_open_bluetooth_settings(const Call& call);
void app_open_external(const Call& call);
void app_send_sync_queue_flushed(const Call& call);

void mesh_start_server(const Call& call);
void mesh_stop_server(const Call& call);
void mesh_get_pairing_token(const Call& call);
void mesh_rotate_pairing_token(const Call& call);

void updater_check_for_updates(const Call& call);
void updater_quit_and_install(const Call& call);

void watchdog_get_state(const Call& call);
void watchdog_get_crash_count(const Call& call);
void watchdog_mark_stable(const Call& call);

}  // namespace commands

}  // namespace tamrix::app
