// Backup files of the database: timestamped copies, verified snapshots, pruning, and the
// restore that swaps a chosen backup in under the connection lock.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/expected.h"
#include "core/database.h"

namespace tamrix::core {

// Optional members are left out of the JSON when empty, never written as null.
struct BackupResult {
  bool success = false;
  std::optional<std::string> backup_path;
  std::optional<bool> canceled;
  std::optional<std::string> error;
  nlohmann::json to_json() const;
};

struct VerifiedBackupResult {
  bool success = false;
  std::optional<std::string> backup_path;
  std::optional<std::string> error;
  std::optional<std::string> target_version;
  nlohmann::json to_json() const;
};

struct RestoreResult {
  bool success = false;
  std::optional<bool> canceled;
  std::optional<std::string> error;
  nlohmann::json to_json() const;
};

inline constexpr const char* kPreRestoreFileName = "tamrix.db.pre_restore_backup";
// Where earlier pre-restore copies go when a later restore replaces the pre-restore copy, and
// how many of them stay (the newest).
inline constexpr const char* kReplacedByRestoreFolder = "replaced_by_restore";
inline constexpr const char* kReplacedByRestorePrefix = "tamrix_before_restore_";
inline constexpr std::size_t kReplacedByRestoreKept = 10;

// "backups" inside the database's data folder.
std::filesystem::path backups_folder(const Database& db);

// UTC time as "%Y-%m-%dT%H-%M-%S", the stamp in backup file names.
std::string backup_time_text(std::chrono::system_clock::time_point when);

// The version with every character other than an ASCII letter, digit, "-", "." or "_" (each
// byte of a non-ASCII character included) replaced by "_"; "unknown" for an empty version.
std::string backup_version_label(const std::string& version);

// Copies the database file after a full checkpoint. Without a target the copy goes into the
// backups folder under a timestamped name and backups older than 7 days are pruned afterwards.
// A page write holds its transaction open between its calls and no checkpoint runs inside one:
// the copy waits for it to end (the connection stays free to the page meanwhile), and fails
// with the busy error when it outlasts the wait.
BackupResult create_backup(Database& db, const std::optional<std::filesystem::path>& target);

// Copies the open database through its own connection (SQLite's online backup) into a file
// beside `target`, which then replaces it. While a connection is open the live file must not be
// opened and closed any other way: on POSIX that drops every lock the process holds on the file.
Expected<void, std::string> copy_through_connection(sqlite3* live, const std::filesystem::path& target);

// A snapshot written by the engine itself (VACUUM INTO), kept only when it passes the
// integrity check.
VerifiedBackupResult create_verified_backup(Database& db, const std::string& version);

// True when "PRAGMA integrity_check;" on the file answers exactly one "ok"; the library's text
// when the file cannot be opened or checked. Opens its own connection.
Expected<bool, std::string> check_file_integrity(const std::filesystem::path& path);

// Deletes ".db" and ".sqlite" files last written more than 7 days ago. Never fails.
void prune_backups(const std::filesystem::path& folder);

// The most recently written backup file in the backups folder, if any.
std::optional<std::filesystem::path> latest_backup(const Database& db);

// Replaces the database with the chosen file after checking it, keeping the previous one as
// "tamrix.db.pre_restore_backup" (the copy that was there moves to the backups folder's
// "replaced_by_restore" folder); puts the previous database back when the swap fails.
RestoreResult restore_backup(Database& db, const std::filesystem::path& chosen);

}  // namespace tamrix::core
