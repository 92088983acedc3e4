// Bodies of the backup commands. Each answers the command's result object; only a failed file
// dialog job is an error, which rejects the call.
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "base/expected.h"
#include "base/file_dialog_request.h"
#include "core/database.h"

namespace tamrix::core {

// "tamrix_backup_" + the UTC date as "%Y-%m-%d" + ".sqlite".
std::string export_default_file_name(std::chrono::system_clock::time_point when);

FileDialogRequest export_dialog_request(std::chrono::system_clock::time_point when);
FileDialogRequest restore_dialog_request();

// BackupResult of a timestamped copy into the backups folder.
nlohmann::json db_create_backup(Database& db);
// VerifiedBackupResult of a snapshot labelled with the running version.
nlohmann::json db_create_verified_backup(Database& db, const std::string& app_version);
// BackupResult of a copy to the path the user picks, or {success: false, canceled: true}.
Expected<nlohmann::json, std::string> db_export_backup(Database& db, const FileDialogRunner& run_dialog);
// RestoreResult of restoring the file the user picks, or {success: false, canceled: true}.
Expected<nlohmann::json, std::string> db_restore_backup(Database& db, const FileDialogRunner& run_dialog);

}  // namespace tamrix::core
