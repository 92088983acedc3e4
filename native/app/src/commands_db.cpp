// Database and backup commands: the engine's operations with their errors as rejections, the
// backup records as answers, and the two folder commands.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app/src/command_support.h"
#include "base/unicode_text.h"
#include "core/backup_commands.h"
#include "core/sqlite_handle.h"

namespace tamrix::app::commands {

namespace {

namespace fs = std::filesystem;

// Answers with an engine result that is already complete: the value as JSON, or a rejection
// carrying the text of shown(). The bodies using it run the engine call in place rather than on
// the pool.
template <class T>
void answer(const Call& call, const core::DbResult<T>& result) {
  if (result) {
    call.respond.resolve(nlohmann::json(*result));
  } else {
    call.respond.reject(result.error().shown());
  }
}

// Shows the file dialog on the blocking thread the job already runs on. A dialog that throws
// is a failed dialog job, which rejects the call.
FileDialogRunner dialog_runner(std::shared_ptr<platform::FileDialog> dialog) {
  // The returned function owns a share of the dialog, so the dialog lives as long as a job that
  // still holds the runner.
  return [dialog = std::move(dialog)](const FileDialogRequest& request) -> FileDialogAnswer {
    // Without a dialog the answer is a success holding no path, which db_restore_backup reads as
    // nothing chosen; it is not a failure.
    if (!dialog) return std::optional<fs::path>{};
    try {
      return dialog->show(request);
    } catch (const std::exception& failure) {
      // The exception becomes an error value here, so the core code that called the runner
      // receives an ordinary failed answer instead of being unwound.
      return fail(blocking_failure_text(failure.what()));
    }
  };
}

// Once the owner has put back the copy a crash-loop rollback kept, the settings screen's notice
// about that rollback has done its job: the record of the copy goes.
void forget_restored_rollback_copy(SecureStore& store, const fs::path& restored) {
  const std::optional<std::string> kept = store.get_string(std::string(kRollbackKeptCopyKey));
  if (!kept) return;
  std::error_code error;
  // equivalent compares the files themselves, so "backups/a.db" and "backups/../backups/a.db"
  // match where a text comparison would not. A file that cannot be examined sets the error code
  // instead of throwing, and the record then stays.
  if (!fs::equivalent(fs::path(*kept), restored, error) || error) return;
  (void)store.remove(std::string(kRollbackKeptCopyKey));
}

}  // namespace

// Arguments are checked one at a time and the first bad one ends the call, so the engine runs only
// once both have decoded.
void db_query(const Call& call) {
  auto table = call.args.text("table");
  if (!table) return call.reject_argument(table.error());
  auto options = call.args.query_options();
  if (!options) return call.reject_argument(options.error());
  answer(call, call.state->db->query(*table, *options));
}

// Reads the same two keys as db_query, so one table and options pair can serve both a page of rows
// and its count.
void db_count(const Call& call) {
  auto table = call.args.text("table");
  if (!table) return call.reject_argument(table.error());
  auto options = call.args.query_options();
  if (!options) return call.reject_argument(options.error());
  answer(call, call.state->db->count(*table, *options));
}

void db_insert(const Call& call) {
  auto table = call.args.text("table");
  if (!table) return call.reject_argument(table.error());
  // Only a missing key is refused here. A null or a value of any other shape passes and is left
  // for insert to judge.
  auto data = call.args.value("data");
  if (!data) return call.reject_argument(data.error());
  answer(call, call.state->db->insert(*table, *data));
}

void db_update(const Call& call) {
  auto table = call.args.text("table");
  if (!table) return call.reject_argument(table.error());
  auto id = call.args.value("id");
  if (!id) return call.reject_argument(id.error());
  auto data = call.args.value("data");
  if (!data) return call.reject_argument(data.error());
  // update fills this list with the keys it wrote no column for. They are logged before the answer
  // is sent, and the page's answer does not mention them.
  std::vector<std::string> dropped;
  auto updated = call.state->db->update(*table, *id, *data, &dropped);
  if (!dropped.empty()) {
    std::string names;
    // The separator goes before every name but the first: keys a and b give "a, b".
    for (const std::string& key : dropped) names += (names.empty() ? "" : ", ") + key;
    call.state->logger->log("WARN", "[Database] db_update on " + *table + " wrote no column for: " + names);
  }
  answer(call, std::move(updated));
}

void db_delete(const Call& call) {
  auto table = call.args.text("table");
  if (!table) return call.reject_argument(table.error());
  auto id = call.args.value("id");
  if (!id) return call.reject_argument(id.error());
  auto soft_delete = call.args.optional_bool("softDelete");
  if (!soft_delete) return call.reject_argument(soft_delete.error());
  // A call that leaves softDelete out passes true to remove; false gets there only when the page
  // sends it.
  answer(call, call.state->db->remove(*table, *id, soft_delete->value_or(true)));
}

void db_batch(const Call& call) {
  auto operations = call.args.batch_operations("operations");
  if (!operations) return call.reject_argument(operations.error());
  answer(call, call.state->db->batch(*operations));
}

void db_execute_raw(const Call& call) {
  auto sql = call.args.text("sql");
  if (!sql) return call.reject_argument(sql.error());
  auto params = call.args.optional_list("params");
  if (!params) return call.reject_argument(params.error());
  // Leaving params out means an empty list, so a statement without placeholders needs only its
  // sql.
  answer(call, call.state->db->execute_raw(*sql, params->value_or(std::vector<nlohmann::json>{})));
}

void db_get_clearance_nonce(const Call& call) { answer(call, call.state->db->get_clearance_nonce()); }

void db_clear_all(const Call& call) {
  auto client_hash = call.args.text("clientHash");
  if (!client_hash) return call.reject_argument(client_hash.error());
  answer(call, call.state->db->clear_all(*client_hash));
}

// The core function's result goes out as a resolved answer whatever it says, so the page must read
// the outcome from the record and not wait for a rejection.
void db_create_backup(const Call& call) { call.respond.resolve(core::db_create_backup(*call.state->db)); }

void db_create_verified_backup(const Call& call) {
  call.respond.resolve(core::db_create_verified_backup(*call.state->db, call.state->version));
}

void db_export_backup(const Call& call) {
  // The job takes its own copies of the pointers. Call is made of references, and the job may
  // start after this body has returned.
  answer_from_blocking_pool(call, [db = call.state->db, dialog = call.context.app.file_dialog] {
    return Reply::from(core::db_export_backup(*db, dialog_runner(dialog)));
  });
}

void db_restore_backup(const Call& call) {
  answer_from_blocking_pool(call, [db = call.state->db, store = call.state->store, dialog = call.context.app.file_dialog] {
    // Remembers the path picked in the dialog, because the kept-copy check below needs it after
    // the restore. It is set before the restore's outcome is known, so on its own it proves
    // nothing.
    std::optional<fs::path> chosen;
    const FileDialogRunner show = dialog_runner(dialog);
    auto result = core::db_restore_backup(*db, [&](const FileDialogRequest& request) {
      FileDialogAnswer answer = show(request);
      if (answer && answer->has_value()) chosen = **answer;
      return answer;
    });
    // The record is dropped only for a restore that returned a value, had a chosen file and
    // reports success; a result without a "success" member counts as not successful. This must
    // come before the next line, which moves the result away.
    if (result && chosen && store && result->value("success", false)) forget_restored_rollback_copy(*store, *chosen);
    return Reply::from(std::move(result));
  });
}

void db_check_integrity(const Call& call) { call.respond.resolve(call.state->db->check_integrity().to_json()); }

void db_open_backups_folder(const Call& call) {
  const fs::path folder = call.state->data_dir / "backups";
  std::error_code error;
  // exists also gives false when the folder cannot be examined. The code is cleared so that
  // creation alone decides, and creating a folder that is already there is no error.
  if (!fs::exists(folder, error)) {
    error.clear();
    fs::create_directories(folder, error);
    if (error) return call.respond.reject(error.message());
  }
  // The file manager is a convenience: the answer does not depend on it starting.
  (void)launcher_of(call.context.app).start(platform::kDesktopOpener, {folder.string()});
  // The opener gets the path's own bytes, the page a converted text. A path may hold bytes that
  // are not UTF-8, and nlohmann::json throws by default when it serialises those.
  call.respond.resolve(nlohmann::json{{"success", true}, {"path", to_valid_utf8(folder.string())}});
}

void db_get_user_data_path(const Call& call) {
  call.respond.resolve(nlohmann::json(to_valid_utf8(call.state->data_dir.string())));
}

}  // namespace tamrix::app::commands
