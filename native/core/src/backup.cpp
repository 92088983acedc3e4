#include "core/backup.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/unicode_text.h"
#include "core/schema.h"
#include "core/sqlite_handle.h"

namespace tamrix::core {

namespace fs = std::filesystem;

namespace {

constexpr auto kPruneAge = std::chrono::seconds(604800);  // 7 days
constexpr std::uintmax_t kMinimumDatabaseSize = 4096;
constexpr char kSqliteHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

// Backup files are named in paths that may hold bytes without a text form; those are replaced.
std::string path_text(const fs::path& path) { return to_valid_utf8(path.string()); }

BackupResult backup_failure(std::string error) {
  BackupResult result;
  result.error = std::move(error);
  return result;
}

VerifiedBackupResult verified_failure(std::string error) {
  VerifiedBackupResult result;
  result.error = std::move(error);
  return result;
}

RestoreResult restore_failure(std::string error) {
  RestoreResult result;
  result.error = std::move(error);
  return result;
}

// A full checkpoint that did not move every frame of the write-ahead log into the database
// file fails: copying the file then would miss committed writes.
DbStatus full_checkpoint(sqlite3* db) {
  auto stmt = prepare(db, "PRAGMA wal_checkpoint(FULL);");
  if (!stmt) return fail(stmt.error());
  const int rc = sqlite3_step(stmt->get());
  if (rc == SQLITE_ROW) {
    const bool blocked = sqlite3_column_int(stmt->get(), 0) != 0;
    const bool partial = sqlite3_column_int(stmt->get(), 1) != sqlite3_column_int(stmt->get(), 2);
    if (blocked || partial) return fail(DatabaseError::from_sqlite_code(SQLITE_BUSY));
    return {};
  }
  if (rc != SQLITE_DONE) return fail(DatabaseError::from_sqlite(db, rc));
  return {};
}

Expected<void, std::string> copy_replacing(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(ec.message());
  return {};
}

// Files chosen by the user are opened by their absolute path, which SQLite never reads as a
// "file:" URI, and without the URI flag.
DbResult<Connection> open_plain_file(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  const std::string text = (ec ? path : absolute).string();
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(text.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  Connection connection(raw);
  if (rc != SQLITE_OK) return fail(DatabaseError::from_sqlite(connection.get(), rc));
  sqlite3_db_config(connection.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(connection.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  return connection;
}

struct BackupFinisher {
  void operator()(sqlite3_backup* backup) const { sqlite3_backup_finish(backup); }
};

// The lock is held through the checkpoint and the copy, so no write can land after the
// checkpoint and be missing from the copy; the checkpoint also refuses while a write of the
// connection is open, whose rows are not yet committed. A poisoned lock or an empty slot means
// nobody can write through the connection; the file is then copied as it stands. Taking the lock
// waits for a page write that holds its transaction open, so the checkpoint sees it ended.
Expected<void, std::string> checkpoint_and_copy(Database& db, const fs::path& target) {
  auto lock = db.lock_slot();
  if (!lock && lock.error().kind == DatabaseError::Kind::Busy) return fail(lock.error().shown());
  if (!lock || !lock->has_connection()) return copy_replacing(db.db_path(), target);
  if (auto done = full_checkpoint(lock->get()); !done) return fail(done.error().shown());
  return copy_through_connection(lock->get(), target);
}

// The text after the last "." of a file name; a leading dot alone starts no extension.
std::string_view extension_of(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

enum class HeaderCheck { Sound, Unreadable, NotSqlite };

// At least 4,096 bytes, starting with "SQLite format 3" and a zero byte. Only the header is
// read: the integrity check that follows reads the whole file anyway.
HeaderCheck check_sqlite_header(const fs::path& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return HeaderCheck::Unreadable;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return HeaderCheck::Unreadable;
  char header[sizeof kSqliteHeader] = {};
  const size_t got = std::fread(header, 1, sizeof header, file.get());
  if (std::ferror(file.get())) return HeaderCheck::Unreadable;
  if (size < kMinimumDatabaseSize || got != sizeof header) return HeaderCheck::NotSqlite;
  return std::equal(std::begin(header), std::end(header), std::begin(kSqliteHeader)) ? HeaderCheck::Sound
                                                                                    : HeaderCheck::NotSqlite;
}

void remove_side_files(const fs::path& database) {
  std::error_code ec;
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path side = database;
    side += suffix;
    if (fs::exists(side, ec)) fs::remove(side, ec);
  }
}

// Opens the database file with the connection settings only and installs it; when even that
// fails the slot stays empty and later commands answer "Database not initialized".
void reopen_plain(Database::ConnectionLock& lock, const fs::path& database) {
  auto connection = open_connection(database);
  if (!connection) return;
  (void)exec_batch(connection->get(), PRAGMA_BLOCK);
  lock.put(std::move(*connection));
}

// Puts the previous database back when the live file was replaced (or never existed), then
// reopens it.
void revert(Database::ConnectionLock& lock, const fs::path& live, const fs::path& kept, bool live_replaced) {
  std::error_code ec;
  const bool live_missing = !fs::exists(live, ec);
  if ((live_replaced || live_missing) && fs::exists(kept, ec)) (void)copy_replacing(kept, live);
  reopen_plain(lock, live);
}

// Keeps the current database as the pre-restore copy. A hard link costs nothing and stays
// valid because the live file is later replaced by a rename, never written in place.
Expected<void, std::string> keep_previous(const fs::path& live, const fs::path& kept) {
  std::error_code ec;
  fs::remove(kept, ec);
  fs::create_hard_link(live, kept, ec);
  if (!ec) return {};
  return copy_replacing(live, kept);
}

// A pre-restore copy about to be replaced moves under a name no other copy held, in the backups
// folder's "replaced_by_restore" folder: after a second restore it is the only copy of what was
// written between the two. The newest copies stay; their names order them.
Expected<void, std::string> set_aside_previous_copy(const fs::path& kept, const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_regular_file(kept, ec)) return {};
  fs::create_directories(folder, ec);
  if (ec) return fail("cannot create " + folder.string() + ": " + ec.message());
  const std::string stamp = backup_time_text(std::chrono::system_clock::now());
  // The time, then a serial number that sorts as text, above every copy of the same second: a
  // later copy always sorts after, even when earlier ones of that second were pruned.
  const std::string same_second = std::string(kReplacedByRestorePrefix) + stamp + "_";
  std::vector<fs::path> copies;
  int last_serial = 0;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kReplacedByRestorePrefix) || !name.ends_with(".sqlite")) continue;
    copies.push_back(entry.path());
    if (name.starts_with(same_second)) last_serial = std::max(last_serial, std::atoi(name.c_str() + same_second.size()));
  }
  char number[16];
  std::snprintf(number, sizeof number, "%04d", last_serial + 1);
  const fs::path target = folder / (same_second + number + ".sqlite");
  fs::rename(kept, target, ec);
  if (ec) return fail("cannot keep " + kept.string() + " as " + target.string() + ": " + ec.message());
  copies.push_back(target);
  std::sort(copies.begin(), copies.end(), [](const fs::path& a, const fs::path& b) { return a.filename() > b.filename(); });
  for (std::size_t i = kReplacedByRestoreKept; i < copies.size(); ++i) fs::remove(copies[i], ec);
  return {};
}

// Runs with the connection lock held; the caller releases it and then empties the column cache.
RestoreResult swap_database_file(Database::ConnectionLock lock, const fs::path& live, const fs::path& kept,
                                 const fs::path& set_aside_folder, const fs::path& chosen,
                                 std::vector<std::string>& notes) {
  if (Connection old = lock.take()) {
    (void)exec_batch(old.get(), "PRAGMA wal_checkpoint(FULL);");
  }  // closed here

  // The chosen file is first copied beside the database, so the live file is replaced in one
  // rename and a crash leaves either the old or the new database, never a partial one. This
  // also keeps the chosen file intact when it is the pre-restore copy itself.
  fs::path staged = live;
  staged += ".restoring";
  std::error_code ec;
  fs::remove(staged, ec);
  if (auto copied = copy_replacing(chosen, staged); !copied) {
    fs::remove(staged, ec);
    revert(lock, live, kept, false);
    return restore_failure("Restore failed: " + copied.error());
  }
  if (fs::exists(live, ec)) {
    auto preserved = set_aside_previous_copy(kept, set_aside_folder);
    if (preserved) preserved = keep_previous(live, kept);
    if (!preserved) {
      fs::remove(staged, ec);
      reopen_plain(lock, live);
      return restore_failure("Restore failed: " + preserved.error());
    }
  }
  fs::rename(staged, live, ec);
  if (ec) {
    const std::string reason = ec.message();
    fs::remove(staged, ec);
    revert(lock, live, kept, false);
    return restore_failure("Restore failed: " + reason);
  }

  remove_side_files(live);
  auto opened = Database::open(live, &notes);
  if (!opened) {
    // Side files now can only come from the rejected file; they must not be replayed onto
    // the previous database.
    remove_side_files(live);
    revert(lock, live, kept, true);
    return restore_failure(opened.error().shown());
  }
  lock.put(std::move(*opened));
  RestoreResult result;
  result.success = true;
  return result;
}

}  // namespace

// Copies the open database through its own connection (SQLite's online backup) into a file
// beside `target`, which then replaces it. The live file is never opened any other way while the
// connection is open: POSIX drops every lock a process holds on a file as soon as any descriptor
// of that file is closed, and a program that then opened the database would take it for unused,
// fold and delete its write-ahead log, and the connection would go on writing into a deleted log:
// acknowledged writes unseen by others and lost at the next crash.
Expected<void, std::string> copy_through_connection(sqlite3* live, const fs::path& target) {
  fs::path partial = target;
  partial += ".partial";
  std::error_code ec;
  fs::remove(partial, ec);
  const auto copy_failed = [&](std::string error) -> Expected<void, std::string> {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return fail(std::move(error));
  };
  {
    auto copy = open_plain_file(partial);
    if (!copy) return copy_failed(copy.error().shown());
    std::unique_ptr<sqlite3_backup, BackupFinisher> backup(sqlite3_backup_init(copy->get(), "main", live, "main"));
    if (!backup) return copy_failed(DatabaseError::from_sqlite(copy->get(), sqlite3_errcode(copy->get())).shown());
    const int stepped = sqlite3_backup_step(backup.get(), -1);
    const int finished = sqlite3_backup_finish(backup.release());
    if (stepped != SQLITE_DONE) return copy_failed(DatabaseError::from_sqlite_code(stepped).shown());
    if (finished != SQLITE_OK) return copy_failed(DatabaseError::from_sqlite(copy->get(), finished).shown());
  }
  fs::rename(partial, target, ec);
  if (ec) return copy_failed(ec.message());
  return {};
}

nlohmann::json BackupResult::to_json() const {
  nlohmann::json out = {{"success", success}};
  if (backup_path) out["backupPath"] = *backup_path;
  if (canceled) out["canceled"] = *canceled;
  if (error) out["error"] = *error;
  return out;
}

nlohmann::json VerifiedBackupResult::to_json() const {
  nlohmann::json out = {{"success", success}};
  if (backup_path) out["backupPath"] = *backup_path;
  if (error) out["error"] = *error;
  if (target_version) out["targetVersion"] = *target_version;
  return out;
}

nlohmann::json RestoreResult::to_json() const {
  nlohmann::json out = {{"success", success}};
  if (canceled) out["canceled"] = *canceled;
  if (error) out["error"] = *error;
  return out;
}

fs::path backups_folder(const Database& db) { return db.data_dir() / "backups"; }

std::string backup_time_text(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%dT%H-%M-%S", &utc);
  return text;
}

std::string backup_version_label(const std::string& version) {
  if (version.empty()) return "unknown";
  std::string label;
  label.reserve(version.size());
  // Works on bytes after decoding as UTF-8, so one character outside ASCII becomes one "_".
  const std::string text = to_valid_utf8(version);
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_';
    if (kept) {
      label.push_back(static_cast<char>(c));
      continue;
    }
    label.push_back('_');
    if (c >= 0x80) {
      while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) ++i;
    }
  }
  return label;
}

BackupResult create_backup(Database& db, const std::optional<fs::path>& target) {
  std::error_code ec;
  if (!fs::exists(fs::status(db.db_path(), ec)) || ec) return backup_failure("Database file does not exist");

  fs::path destination;
  const bool automatic = !target.has_value();
  if (automatic) {
    fs::create_directories(backups_folder(db), ec);
    if (ec) return backup_failure(ec.message());
    destination = backups_folder(db) / ("tamrix_backup_" + backup_time_text(std::chrono::system_clock::now()) + ".sqlite");
  } else {
    destination = *target;
  }

  if (auto copied = checkpoint_and_copy(db, destination); !copied) return backup_failure(copied.error());
  // Pruning waits for a good copy, so a failed backup never costs an older one.
  if (automatic) prune_backups(backups_folder(db));

  BackupResult result;
  result.success = true;
  result.backup_path = path_text(destination);
  return result;
}

VerifiedBackupResult create_verified_backup(Database& db, const std::string& version) {
  std::error_code ec;
  const fs::path folder = backups_folder(db);
  fs::create_directories(folder, ec);
  if (ec) return verified_failure(ec.message());

  const std::string label = backup_version_label(version);
  fs::path target = folder / ("tamrix_backup_v" + label + "_" + backup_time_text(std::chrono::system_clock::now()) +
                              ".sqlite");
  // An absolute path is never taken for a "file:" URI by VACUUM INTO.
  target = fs::absolute(target, ec);
  if (ec) return verified_failure(ec.message());
  if (fs::exists(target, ec)) {
    fs::remove(target, ec);
    if (ec) return verified_failure("Failed to remove existing backup target: " + ec.message());
  }

  {
    auto lock = db.lock_connection();
    if (!lock) return verified_failure(lock.error().shown());
    (void)exec_batch(lock->get(), "PRAGMA wal_checkpoint(PASSIVE);");
    auto stmt = prepare(lock->get(), "VACUUM INTO ?");
    if (!stmt) return verified_failure(stmt.error().shown());
    if (auto bound = bind_all(lock->get(), stmt->get(), {SqlValue(target.string())}); !bound) {
      return verified_failure(bound.error().shown());
    }
    if (auto done = run_to_completion(lock->get(), stmt->get()); !done) return verified_failure(done.error().shown());
  }

  if (!fs::exists(target, ec)) {
    return verified_failure("VACUUM INTO executed but target snapshot file was not created on disk");
  }
  const auto sound = check_file_integrity(target);
  if (!sound || !*sound) {
    fs::remove(target, ec);
    return verified_failure("Database snapshot failed integrity verification: " +
                            (sound ? std::string("Integrity check failed") : sound.error()));
  }
  prune_backups(folder);

  VerifiedBackupResult result;
  result.success = true;
  result.backup_path = path_text(target);
  result.target_version = label;
  return result;
}

Expected<bool, std::string> check_file_integrity(const fs::path& path) {
  auto connection = open_plain_file(path);
  if (!connection) return fail(connection.error().message);
  auto stmt = prepare(connection->get(), "PRAGMA integrity_check;");
  if (!stmt) return fail(stmt.error().message);
  const std::vector<std::string> texts = collect_text_rows(stmt->get());
  return texts.size() == 1 && texts.front() == "ok";
}

void prune_backups(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return;
  const auto now = fs::file_time_type::clock::now();
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& entry = *entries;
    const std::string name = entry.path().filename().string();
    const std::string_view extension = extension_of(name);
    if (extension != "db" && extension != "sqlite") continue;
    std::error_code entry_ec;
    const auto written = entry.last_write_time(entry_ec);
    if (entry_ec) continue;
    if (written < now && now - written > kPruneAge) fs::remove(entry.path(), entry_ec);
  }
}

std::optional<fs::path> latest_backup(const Database& db) {
  std::error_code ec;
  fs::directory_iterator entries(backups_folder(db), ec);
  if (ec) return std::nullopt;
  std::vector<std::pair<fs::path, fs::file_time_type>> candidates;
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    if (ec) break;
    const std::string name = entries->path().filename().string();
    const bool named_like_backup = name.starts_with("tamrix_backup_") || ends_with(name, ".sqlite");
    if (!named_like_backup || ends_with(name, "-wal") || ends_with(name, "-shm")) continue;
    std::error_code entry_ec;
    const auto written = entries->last_write_time(entry_ec);
    if (entry_ec) continue;
    candidates.emplace_back(entries->path(), written);
  }
  if (candidates.empty()) return std::nullopt;
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return candidates.front().first;
}

RestoreResult restore_backup(Database& db, const fs::path& chosen) {
  std::error_code ec;
  if (!fs::exists(fs::status(chosen, ec)) || ec) return restore_failure("Selected backup file does not exist.");
  switch (check_sqlite_header(chosen)) {
    case HeaderCheck::Unreadable: return restore_failure("Failed to read backup file.");
    case HeaderCheck::NotSqlite: return restore_failure("Invalid file: Selected file is not a valid SQLite database.");
    case HeaderCheck::Sound: break;
  }
  const auto sound = check_file_integrity(chosen);
  if (!sound) return restore_failure("Cannot restore invalid SQLite file: " + sound.error());
  if (!*sound) return restore_failure("Cannot restore corrupted backup file (integrity check failed).");

  auto lock = db.lock_slot();
  if (!lock) return restore_failure(lock.error().shown());
  std::vector<std::string> notes;
  RestoreResult result =
      swap_database_file(std::move(*lock), db.db_path(), db.data_dir() / kPreRestoreFileName,
                         backups_folder(db) / kReplacedByRestoreFolder, chosen, notes);
  if (result.success) db.clear_columns_cache();
  for (const std::string& line : notes) db.note(line);
  return result;
}

}  // namespace tamrix::core
