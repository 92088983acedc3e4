/*
 * Turns backup and restore requests into JSON answers. Export and restore build a file dialog
 * request, hand it to the caller's dialog runner and pass the chosen path on with the database;
 * the two create commands ask for no file. A dialog error becomes the command's error, while a
 * dialog closed without a choice is a normal result with its canceled flag set. In both cases the
 * database is left untouched.
 */
#include "core/backup_commands.h"

#include <ctime>

#include "core/backup.h"

namespace tamrix::core {

namespace {

constexpr const char* kFilterName = "SQLite Database";

FileDialogRequest sqlite_file_request(FileDialogRequest::Kind kind, std::string title, std::string preset_name) {
  FileDialogRequest request;
  request.kind = kind;
  request.title = std::move(title);
  request.preset_name = std::move(preset_name);
  request.filter_name = kFilterName;
  request.extensions = {"sqlite", "db"};
  return request;
}

}  // namespace

// The day is counted in UTC, so it can differ from the user's own: 23:30 on 1 May at UTC-5 gives a
// name ending in 05-02.sqlite.
std::string export_default_file_name(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char date[16] = {};
  std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
  return std::string("tamrix_backup_") + date + ".sqlite";
}

FileDialogRequest export_dialog_request(std::chrono::system_clock::time_point when) {
  return sqlite_file_request(FileDialogRequest::Kind::Save, "Export Tamrix Database Backup",
                             export_default_file_name(when));
}

FileDialogRequest restore_dialog_request() {
  return sqlite_file_request(FileDialogRequest::Kind::Open, "Select Tamrix Database Backup to Restore", "");
}

nlohmann::json db_create_backup(Database& db) { return create_backup(db, std::nullopt).to_json(); }

nlohmann::json db_create_verified_backup(Database& db, const std::string& app_version) {
  return create_verified_backup(db, app_version).to_json();
}

Expected<nlohmann::json, std::string> db_export_backup(Database& db, const FileDialogRunner& run_dialog) {
  // The preset name's date is taken when the command starts, before the dialog waits on the user.
  const FileDialogAnswer answer = run_dialog(export_dialog_request(std::chrono::system_clock::now()));
  if (!answer) return fail(answer.error());
  // The answer has two layers: the outer one holds an error or a reply, the inner one a path or
  // nothing. Both must be checked before **answer is read.
  if (!answer->has_value()) {
    BackupResult canceled;
    canceled.canceled = true;
    return canceled.to_json();
  }
  // The command runs off the command thread, so it can wait for a page write still open.
  return create_backup(db, **answer).to_json();
}

Expected<nlohmann::json, std::string> db_restore_backup(Database& db, const FileDialogRunner& run_dialog) {
  const FileDialogAnswer answer = run_dialog(restore_dialog_request());
  if (!answer) return fail(answer.error());
  if (!answer->has_value()) {
    RestoreResult canceled;
    canceled.canceled = true;
    return canceled.to_json();
  }
  return restore_backup(db, **answer).to_json();
}

}  // namespace tamrix::core
