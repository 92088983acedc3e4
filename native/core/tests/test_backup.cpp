/*
 * Exercises the making, pruning, finding, checking and restoring of database backups on real files
 * in temporary folders. The tests judge a result by reopening the file it left and counting rows
 * in its notes table, so each database or backup gets a row count of its own that tells which one
 * ended up where. Small helpers run SQL, set file ages and damage files on purpose, and the
 * fixture supplies a live database plus a second folder for backups from elsewhere. Refusal cases
 * also check that the live database still has its rows. The last group drives the export and
 * restore commands with a scripted dialog in place of a real one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include "base/tests/file_locks.h"
#include "core/backup.h"
#include "core/backup_commands.h"
#include "core/database.h"
#include "core/sqlite_handle.h"
#include "test_support.h"

namespace tamrix::core {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Used with regex_match, which must cover the whole name, so a snapshot name with a version label
// does not match.
const std::regex kTimestampedName(R"(tamrix_backup_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.sqlite)");
// Compared byte for byte: the three escapes are the UTF-8 form of one dash. The space after \x94
// ends that escape, as a hex digit there would be taken into it.
constexpr const char* kReopenFailed =
    "Restored database failed integrity check \xE2\x80\x94 reverted to previous database.";

// A failed ASSERT leaves only this helper, not the test that called it. The test runs on with the
// failure recorded.
void exec(sqlite3* conn, const std::string& sql) {
  auto done = exec_batch(conn, sql);
  ASSERT_TRUE(done.ok()) << sql << ": " << done.error().shown();
}

// The connection is locked for this one call, so other threads can get in between two calls. Tests
// that need several statements under one lock take it themselves.
void exec(Database& db, const std::string& sql) {
  auto lock = db.lock_connection();
  ASSERT_TRUE(lock.ok()) << lock.error().shown();
  exec(lock->get(), sql);
}

// Reads the first column of the first row. A statement that fails or yields no row gives -1, which
// no COUNT can return, so an error is not mistaken for an empty table. A NULL reads as 0.
std::int64_t scalar(sqlite3* conn, const std::string& sql) {
  auto stmt = prepare(conn, sql);
  if (!stmt.ok() || sqlite3_step(stmt->get()) != SQLITE_ROW) return -1;
  return sqlite3_column_int64(stmt->get(), 0);
}

// Counts through the live connection, so it also sees rows that are still in the write-ahead log.
std::int64_t count_notes(Database& db) {
  auto lock = db.lock_connection();
  return lock.ok() ? scalar(lock->get(), "SELECT COUNT(*) FROM notes") : -1;
}

// Opens a connection of its own on the file, so it shows what the file holds apart from the live
// database. A file without a notes table gives -1, not 0.
std::int64_t count_notes(const fs::path& file) {
  auto conn = open_connection(file);
  return conn.ok() ? scalar(conn->get(), "SELECT COUNT(*) FROM notes") : -1;
}

// The stream is a temporary that closes at the end of the statement, so the bytes have left its
// buffer before the caller goes on.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Call it after writing the file, since a write sets the time to now. A negative age puts the file
// in the future.
void set_age(const fs::path& path, fs::file_time_type::duration age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// Sorted because directory_iterator lists entries in no set order, and the tests compare whole
// lists.
std::vector<std::string> file_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The length is given because the header's 16th byte is a NUL. Built from the bare literal, the
// string would stop at 15 bytes.
std::string sqlite_header() { return std::string("SQLite format 3\0", 16); }

// A database whose index no longer matches its table: SQLite's integrity check reports it.
fs::path make_damaged_database(const fs::path& path) {
  int root_page = 0;
  int page_size = 0;
  {
    // The connection closes at the end of this block, before the file is read and rewritten as
    // plain bytes.
    auto conn = open_connection(path);
    EXPECT_TRUE(conn.ok());
    // Fifty short entries fit on one page, so the index's root page holds the entries themselves.
    // Values just above 1000000 take three bytes each, so the byte flipped below lies inside a
    // stored value.
    exec(conn->get(),
         "CREATE TABLE t (a INTEGER); CREATE INDEX t_a ON t(a);"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
         "INSERT INTO t SELECT 1000000 + i FROM n;");
    root_page = static_cast<int>(scalar(conn->get(), "SELECT rootpage FROM sqlite_master WHERE name = 't_a'"));
    page_size = static_cast<int>(scalar(conn->get(), "PRAGMA page_size"));
  }
  std::string bytes = read_file(path);
  // Pages count from 1, so page times size is one past the page's last byte, and 2 less is its
  // second to last. With root page 3 and 4096-byte pages that is 12286. SQLite fills a page with
  // entries from its end, so this hits an entry and leaves the page header readable.
  const size_t last = static_cast<size_t>(root_page) * static_cast<size_t>(page_size) - 2;
  // XOR with a nonzero value changes the byte whatever it was.
  bytes[last] = static_cast<char>(bytes[last] ^ 0x5A);
  write_file(path, bytes);
  return path;
}

// A file that is sound only together with its write-ahead log: the pages its last write
// touched are damaged in the main file and intact in the log. `keeper` stays open so the
// log is never folded back. Copied alone, the file fails its integrity check.
struct MaskedDamage {
  fs::path path;
  // Closing the last connection would fold the log into the file and mend the damage, so the
  // struct must live as long as the test needs the file damaged.
  Connection keeper;
};

MaskedDamage make_masked_damage(const fs::path& path) {
  MaskedDamage made{path, nullptr};
  auto conn = open_connection(path);
  EXPECT_TRUE(conn.ok());
  // The order matters. Automatic checkpoints go off first, the TRUNCATE checkpoint then moves the
  // 50 rows into the main file and empties the log, and the UPDATE rewrites the table and index
  // pages into the log alone.
  exec(conn->get(),
       "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
       "CREATE TABLE t (a INTEGER); CREATE INDEX t_a ON t(a);"
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) INSERT INTO t SELECT i FROM n;"
       "PRAGMA wal_checkpoint(TRUNCATE);"
       "UPDATE t SET a = a + 100;");
  const auto page_size = static_cast<size_t>(scalar(conn->get(), "PRAGMA page_size"));
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  for (const char* name : {"t", "t_a"}) {
    const auto page = static_cast<size_t>(
        scalar(conn->get(), std::string("SELECT rootpage FROM sqlite_master WHERE name = '") + name + "'"));
    // Page 1 starts at offset 0, so page 2 with 4096-byte pages starts at 4096. Page 1 itself is
    // not touched, which keeps the file header and the schema readable.
    file.seekp(static_cast<std::streamoff>((page - 1) * page_size));
    // Readers that use the log take the newer copy of this page from there and do not see these
    // bytes.
    file << std::string(page_size, '\xAA');
  }
  // Flushes the damage to the file before anyone opens or copies it.
  file.close();
  // The connection moves to the caller; left in the local variable, it would close on return and
  // checkpoint the log.
  made.keeper = std::move(*conn);
  return made;
}

// Every test starts with an empty notes table in a database of its own. The leading :: is needed
// because a plain `testing` in this namespace finds the project's own one.
class Backups : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = Database::create(dir_ / "tamrix-desktop-app");
    ASSERT_TRUE(created.ok()) << created.error().shown();
    db_ = *created;
    exec(*db_, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);");
  }

  // Each row is a statement, and outside a savepoint a commit, of its own.
  void add_notes(int count) {
    for (int i = 0; i < count; ++i) exec(*db_, "INSERT INTO notes (body) VALUES ('note');");
  }

  // A sound backup holding `notes` rows, made from a second database.
  fs::path make_backup_file(int notes) {
    // The count names both the source folder and the backup file, so a test asks for each count
    // once.
    auto created = Database::create(other_dir_ / ("source-" + std::to_string(notes)));
    EXPECT_TRUE(created.ok());
    exec(**created, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);");
    for (int i = 0; i < notes; ++i) exec(**created, "INSERT INTO notes (body) VALUES ('restored');");
    const fs::path target = other_dir_ / ("backup-" + std::to_string(notes) + ".sqlite");
    // The file comes from create_backup itself, so when copying breaks, the restore tests fail
    // here as well.
    EXPECT_TRUE(create_backup(**created, target).success);
    return target;
  }

  fs::path backups() const { return backups_folder(*db_); }
  fs::path pre_restore() const { return db_->data_dir() / kPreRestoreFileName; }

  TempDir dir_;
  TempDir other_dir_;
  // Declared after the folders, so it is destroyed first and this reference to the database is
  // gone before the folders are.
  std::shared_ptr<Database> db_;
};

// ---- timestamped copies -------------------------------------------------------------------

TEST(BackupNames, TimeAndVersionLabels) {
  // tm_year counts from 1900 and tm_mon from 0, so 2 is March. timegm reads the fields as UTC, so
  // the names expected below are in UTC and do not depend on the machine's time zone.
  std::tm when{};
  when.tm_year = 2025 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 7;
  when.tm_hour = 18;
  when.tm_min = 4;
  when.tm_sec = 9;
  const auto moment = std::chrono::system_clock::from_time_t(timegm(&when));
  EXPECT_EQ(backup_time_text(moment), "2025-03-07T18-04-09");
  EXPECT_EQ(export_default_file_name(moment), "tamrix_backup_2025-03-07.sqlite");

  // One underscore stands for a whole character, not a byte: the two bytes of the accented letter
  // and the three of the currency sign each give one. Dots, dashes and underscores stay, and an
  // empty version becomes "unknown". The literal before "9" is split because \xB9 would otherwise
  // swallow the digit.
  const std::vector<std::pair<std::string, std::string>> labels = {
      {"2.0.2", "2.0.2"},         {"1.0 beta/2", "1.0_beta_2"}, {"", "unknown"},
      {"v1-rc_3", "v1-rc_3"},     {"it's", "it_s"},             {"caf\xC3\xA9", "caf_"},
      {"\xE2\x82\xB9" "9", "_9"}, {"../x", ".._x"},
  };
  for (const auto& [version, label] : labels) EXPECT_EQ(backup_version_label(version), label) << version;
}

TEST_F(Backups, AutomaticCopyHoldsTheLatestWriteUnderATimestampedName) {
  add_notes(3);  // still in the write-ahead log: the copy must checkpoint first
  const auto result = create_backup(*db_, std::nullopt);
  ASSERT_TRUE(result.success) << result.error.value_or("");
  const fs::path copy = *result.backup_path;
  EXPECT_EQ(copy.parent_path(), backups());
  EXPECT_TRUE(std::regex_match(copy.filename().string(), kTimestampedName)) << copy;
  EXPECT_EQ(count_notes(copy), 3);

  // Comparing the whole object also proves that a success carries no error and no targetVersion
  // key.
  const auto json = result.to_json();
  EXPECT_EQ(json, (nlohmann::json{{"success", true}, {"backupPath", copy.string()}}));
}

// With a target given, the backups folder is not even created.
TEST_F(Backups, CopyToATargetReplacesItAndLeavesTheBackupsFolderAlone) {
  add_notes(2);
  const fs::path target = dir_ / "chosen.sqlite";
  write_file(target, "old contents");
  const auto result = create_backup(*db_, target);
  ASSERT_TRUE(result.success) << result.error.value_or("");
  EXPECT_EQ(*result.backup_path, target.string());
  EXPECT_EQ(count_notes(target), 2);
  EXPECT_FALSE(fs::exists(backups()));
}

TEST_F(Backups, CopiesLeaveTheProgramItsLockOnTheLiveFile) {
  add_notes(1);
  // Shows that the lock is there to begin with; without this the same check after the copies would
  // prove nothing.
  ASSERT_TRUE(tamrix::testing::process_locks(db_->db_path()));
  // Both forms of copy are tried. On POSIX systems closing any descriptor of a file drops the
  // process's locks on it, so a copy that opened and closed the live file directly would lose
  // them.
  ASSERT_TRUE(create_backup(*db_, std::nullopt).success);
  ASSERT_TRUE(create_backup(*db_, dir_ / "chosen.sqlite").success);
  // Without its lock, another program closing the database would fold and delete the log the
  // connection still writes into.
  EXPECT_TRUE(tamrix::testing::process_locks(db_->db_path()));
  EXPECT_FALSE(fs::exists(dir_ / "chosen.sqlite.partial"));
}

TEST_F(Backups, MissingDatabaseFileIsReportedWithoutPruning) {
  fs::create_directories(backups());
  write_file(backups() / "old.sqlite", "x");
  set_age(backups() / "old.sqlite", 30 * 24h);
  // This closes the connection and folds the log, so the file can be removed with nothing still
  // using it.
  ASSERT_TRUE(db_->optimize_and_checkpoint().ok());
  fs::remove(db_->db_path());

  const auto result = create_backup(*db_, std::nullopt);
  EXPECT_EQ(result.to_json(), (nlohmann::json{{"success", false}, {"error", "Database file does not exist"}}));
  // The file is 30 days old and would be pruned, so its survival shows that the failure came
  // before the pruning.
  EXPECT_TRUE(fs::exists(backups() / "old.sqlite"));
}

TEST_F(Backups, UncreatableBackupsFolderIsReported) {
  // A plain file takes the folder's name, so the folder cannot be created.
  write_file(backups(), "a file where the folder belongs");
  const auto copy = create_backup(*db_, std::nullopt);
  EXPECT_FALSE(copy.success);
  EXPECT_FALSE(copy.error.value_or("").empty());
  const auto snapshot = create_verified_backup(*db_, "1.0.0");
  EXPECT_FALSE(snapshot.success);
  EXPECT_FALSE(snapshot.error.value_or("").empty());
}

TEST_F(Backups, CheckpointFailureOnTheOpenConnectionFailsBeforeCopyingOrPruning) {
  fs::create_directories(backups());
  write_file(backups() / "old.sqlite", "x");
  set_age(backups() / "old.sqlite", 30 * 24h);
  // The page's open write savepoint keeps the checkpoint from completing.
  exec(*db_, "SAVEPOINT page_write; INSERT INTO notes (body) VALUES ('pending');");

  const auto result = create_backup(*db_, std::nullopt);
  EXPECT_FALSE(result.success);
  // rfind with position 0 looks only at the start of the text, so a result of 0 means it begins
  // with this prefix.
  EXPECT_EQ(result.error.value_or("").rfind("Database error: ", 0), 0u) << result.error.value_or("");
  EXPECT_FALSE(result.backup_path.has_value());
  EXPECT_EQ(file_names(backups()), std::vector<std::string>{"old.sqlite"});
  // Releasing the outermost savepoint commits it, after which the same connection can be
  // checkpointed and copied.
  exec(*db_, "RELEASE page_write;");
  EXPECT_TRUE(create_backup(*db_, std::nullopt).success);
}

TEST_F(Backups, TheCopyWaitsForAnOpenPageWriteAndFailsBusyWhenItOutlastsTheWait) {
  add_notes(1);
  // The page's calls run as its session; the copy runs as the core.
  auto as_page = [this](const std::string& sql) {
    // The scope covers this one call, so the savepoint opened by one call and released by another
    // belongs to the same session, "page-1".
    Database::CallerScope page("page-1", false);
    exec(*db_, sql);
  };
  as_page("SAVEPOINT page_write; INSERT INTO notes (body) VALUES ('pending');");
  // The page's next call, the RELEASE, arrives while the copy waits.
  std::thread page([&] {
    // Gives the copy time to start and find the savepoint open. If the copy starts late, it finds
    // the write committed and the result is the same.
    std::this_thread::sleep_for(150ms);
    as_page("RELEASE page_write;");
  });
  const fs::path target = dir_ / "chosen.sqlite";
  const auto result = create_backup(*db_, target);
  // Joined before the ASSERT, since leaving the test with a joinable thread would end the whole
  // program.
  page.join();
  ASSERT_TRUE(result.success) << result.error.value_or("");
  // The first note and the pending one: the copy was made after the RELEASE, not from the state
  // before it.
  EXPECT_EQ(count_notes(target), 2);

  // A write that outlasts the wait fails the copy with the busy error, and ends unharmed.
  db_->set_transaction_wait_for_test(100ms);
  as_page("SAVEPOINT page_write; INSERT INTO notes (body) VALUES ('late');");
  // No thread releases the savepoint this time, so the copy gives up after 100 ms.
  const auto refused = create_backup(*db_, target);
  EXPECT_FALSE(refused.success);
  EXPECT_NE(refused.error.value_or("").find("Database busy"), std::string::npos);
  as_page("RELEASE page_write;");
  EXPECT_EQ(count_notes(*db_), 3);
  // Still the two rows of the first copy: a refused copy leaves the file at the target alone.
  EXPECT_EQ(count_notes(target), 2);
}

TEST_F(Backups, PoisonedLockOrClosedConnectionStillCopiesButNoSnapshotIsTaken) {
  add_notes(1);
  // A plain copy can do without the connection, while a verified snapshot needs it and reports why
  // it cannot have it.
  db_->poison_connection_for_test();
  auto copy = create_backup(*db_, std::nullopt);
  EXPECT_TRUE(copy.success) << copy.error.value_or("");
  EXPECT_EQ(create_verified_backup(*db_, "1.0").to_json(),
            (nlohmann::json{{"success", false}, {"error", "Database mutex poisoned"}}));

  // Poisoning marks the fixture's database for the rest of the test, so the closed-connection case
  // uses another one.
  TempDir other;
  auto closed = Database::create(other / "app");
  ASSERT_TRUE(closed.ok());
  ASSERT_TRUE((*closed)->optimize_and_checkpoint().ok());
  EXPECT_TRUE(create_backup(**closed, std::nullopt).success);
  EXPECT_EQ(create_verified_backup(**closed, "1.0").error.value_or(""), "Database not initialized");
}

// Every committed write is in the next copy, and the copy is never torn, even while another
// thread keeps writing all over the file (its commits keep checkpointing the log into the
// database file, which must not happen in the middle of a copy).
TEST_F(Backups, CopiesTakenWhileAnotherThreadWritesAreCompleteAndSound) {
  // With the limit at 16 pages, commits try to checkpoint again and again, which writes into the
  // main file. The random keys spread the index changes over many pages, so a copy taken midway
  // would likely mix old and new ones.
  exec(*db_,
       "PRAGMA wal_autocheckpoint = 16; PRAGMA synchronous = OFF;"
       "CREATE TABLE bulk (id INTEGER PRIMARY KEY, k INTEGER, body BLOB);"
       "CREATE INDEX bulk_k ON bulk(k);"
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
       "INSERT INTO bulk (k, body) SELECT random(), randomblob(100) FROM n;");
  std::atomic<std::int64_t> committed{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> writer_done{false};
  std::thread writer([&] {
    // The cap ends the thread even if it is not told to stop.
    while (!stop && committed < 20000) {
      {
        auto lock = db_->lock_connection();
        if (!lock.ok()) break;
        const bool written =
            exec_batch(lock->get(),
                       "INSERT INTO bulk (k, body) SELECT random(), randomblob(100) FROM bulk LIMIT 20;"
                       "INSERT INTO notes (body) VALUES ('n');")
                .ok();
        if (!written) break;
        // Counted only after the notes row is committed and while the lock is still held, so the
        // counter does not run ahead of the rows in the database.
        ++committed;
      }
      std::this_thread::sleep_for(20us);  // lets the backup get the lock between writes
    }
    // Also reached when a write fails, so the main thread does not wait forever for commits that
    // will not come.
    writer_done = true;
  });
  // The rounds wait for 50, 100 and so on up to 300 commits, so each copy is taken from a file
  // that has changed since the one before.
  for (int round = 0; round < 6; ++round) {
    while (committed < 50 * (round + 1) && !writer_done) std::this_thread::yield();
    // Must be read before the copy starts. If it is 57, those 57 notes rows are committed and have
    // to be in the copy; later ones may be there too, hence the check for at least that many.
    const std::int64_t before = committed;
    const fs::path target = dir_ / ("copy-" + std::to_string(round) + ".sqlite");
    const auto result = create_backup(*db_, target);
    ASSERT_TRUE(result.success) << result.error.value_or("");
    // The row count alone would miss a torn copy, whose index and table no longer agree.
    const auto sound = check_file_integrity(target);
    ASSERT_TRUE(sound.ok()) << "round " << round << ": " << sound.error();
    EXPECT_TRUE(*sound) << "round " << round;
    EXPECT_GE(count_notes(target), before) << "round " << round;
    fs::remove(target);
  }
  stop = true;
  writer.join();
}

// ---- pruning and the newest backup ----------------------------------------------------------

TEST_F(Backups, PruningDeletesOnlyOldDbAndSqliteFiles) {
  fs::create_directories(backups());
  struct Entry {
    std::string name;
    fs::file_time_type::duration age;
    bool kept;
  };
  // The limit lies between a week less a minute and 8 days; the minute leaves room for the test's
  // own running time. The extension must be exactly .sqlite or .db: upper case, -wal and -shm
  // files are kept, and ".db" counts as a name without an extension.
  const std::vector<Entry> entries = {
      {"old.sqlite", 8 * 24h, false},
      {"old.db", 8 * 24h, false},
      {"tamrix_backup_v1_x.sqlite", 400 * 24h, false},
      {"almost-a-week.sqlite", 7 * 24h - 1min, true},
      {"fresh.sqlite", 1h, true},
      {"future.sqlite", -48h, true},
      {"upper.SQLITE", 30 * 24h, true},
      {"old.sqlite-wal", 30 * 24h, true},
      {"old.sqlite-shm", 30 * 24h, true},
      {".db", 30 * 24h, true},
      {"no_extension", 30 * 24h, true},
      {"export.sqlite.txt", 30 * 24h, true},
  };
  for (const Entry& entry : entries) {
    write_file(backups() / entry.name, "x");
    set_age(backups() / entry.name, entry.age);
  }
  prune_backups(backups());
  for (const Entry& entry : entries) EXPECT_EQ(fs::exists(backups() / entry.name), entry.kept) << entry.name;

  prune_backups(dir_ / "no-such-folder");  // nothing to list: nothing happens
}

TEST_F(Backups, AutomaticCopyPrunesAfterCopyingEvenWhenEveryBackupIsOld) {
  fs::create_directories(backups());
  for (const char* name : {"a.sqlite", "b.db", "tamrix_backup_2020-01-01T00-00-00.sqlite"}) {
    write_file(backups() / name, "x");
    set_age(backups() / name, 10 * 24h);
  }
  const auto result = create_backup(*db_, std::nullopt);
  ASSERT_TRUE(result.success);
  // All three old files are gone and the new one stays, so pruning does not spare the last old
  // backup.
  EXPECT_EQ(file_names(backups()), std::vector<std::string>{fs::path(*result.backup_path).filename().string()});
}

TEST_F(Backups, LatestBackupIsTheNewestBackupNamedFile) {
  EXPECT_FALSE(latest_backup(*db_).has_value());  // no folder yet
  fs::create_directories(backups());
  EXPECT_FALSE(latest_backup(*db_).has_value());  // empty folder

  // The newest files here are a log, a shared-memory file and a text file, and none of them
  // counts. Of the rest, my-export.sqlite at 2 hours beats 3 and 5 hours, so the file's time
  // decides and the tamrix_backup prefix is not required.
  const std::vector<std::pair<std::string, fs::file_time_type::duration>> files = {
      {"tamrix_backup_2024-01-01T00-00-00.sqlite", 5h},
      {"tamrix_backup_2024-01-02T00-00-00.sqlite-wal", 1min},
      {"tamrix_backup_x-shm", 1min},
      {"notes.txt", 1min},
      {"my-export.sqlite", 2h},
      {"tamrix_backup_unusual.db", 3h},
  };
  for (const auto& [name, age] : files) {
    write_file(backups() / name, "x");
    set_age(backups() / name, age);
  }
  EXPECT_EQ(latest_backup(*db_), backups() / "my-export.sqlite");
  // At 1 hour this file overtakes the 2-hour one, which shows that .db files compete on equal
  // terms.
  set_age(backups() / "tamrix_backup_unusual.db", 1h);
  EXPECT_EQ(latest_backup(*db_), backups() / "tamrix_backup_unusual.db");
}

// ---- verified snapshots ---------------------------------------------------------------------

TEST_F(Backups, VerifiedSnapshotIsNamedByVersionAndHoldsTheData) {
  add_notes(4);
  fs::create_directories(backups());
  write_file(backups() / "ancient.sqlite", "x");
  set_age(backups() / "ancient.sqlite", 9 * 24h);

  const auto result = create_verified_backup(*db_, "2.0.2");
  ASSERT_TRUE(result.success) << result.error.value_or("");
  const fs::path snapshot = *result.backup_path;
  EXPECT_TRUE(std::regex_match(snapshot.filename().string(),
                               std::regex(R"(tamrix_backup_v2\.0\.2_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.sqlite)")))
      << snapshot;
  EXPECT_EQ(result.to_json(), (nlohmann::json{{"success", true}, {"backupPath", snapshot.string()},
                                              {"targetVersion", "2.0.2"}}));
  EXPECT_EQ(count_notes(snapshot), 4);
  EXPECT_TRUE(*check_file_integrity(snapshot));
  EXPECT_FALSE(fs::exists(backups() / "ancient.sqlite"));  // pruned after the snapshot was verified
}

TEST_F(Backups, VerifiedSnapshotReplacesAFileOfTheSameName) {
  fs::create_directories(backups());
  // Occupy the names of the next few seconds, so whichever second the snapshot lands in is taken.
  const auto now = std::chrono::system_clock::now();
  for (int s = 0; s < 5; ++s) {
    // These bytes would fail the integrity check below, so passing it proves that the old file was
    // replaced and not kept.
    write_file(backups() / ("tamrix_backup_v9_" + backup_time_text(now + std::chrono::seconds(s)) + ".sqlite"),
               "not a database");
  }
  const auto result = create_verified_backup(*db_, "9");
  ASSERT_TRUE(result.success) << result.error.value_or("");
  EXPECT_TRUE(*check_file_integrity(*result.backup_path));
}

TEST(VerifiedSnapshot, WorksUnderAPathWithAQuote) {
  TempDir dir;
  // A single quote would end an SQL string early if the path were put into a statement unescaped.
  auto db = Database::create(dir / "it's-o'clock" / "tamrix-desktop-app");
  ASSERT_TRUE(db.ok());
  const auto result = create_verified_backup(**db, "1.0 beta/2");
  ASSERT_TRUE(result.success) << result.error.value_or("");
  // The answer carries the cleaned label, not the version as it was passed in.
  EXPECT_EQ(result.target_version, "1.0_beta_2");
  EXPECT_TRUE(fs::exists(*result.backup_path));
}

TEST_F(Backups, FileIntegrityCheck) {
  const auto sound = check_file_integrity(db_->db_path());
  ASSERT_TRUE(sound.ok());
  EXPECT_TRUE(*sound);

  // There are three outcomes: true for sound, false for a file that opens but fails the check, and
  // an error for one SQLite cannot read at all.
  const auto damaged = check_file_integrity(make_damaged_database(dir_ / "damaged.sqlite"));
  ASSERT_TRUE(damaged.ok()) << damaged.error();
  EXPECT_FALSE(*damaged);

  // The header text is right, but the page size field right after it reads "gg", which is no power
  // of two, so SQLite rejects the file.
  write_file(dir_ / "garbage.sqlite", sqlite_header() + std::string(5000, 'g'));
  const auto garbage = check_file_integrity(dir_ / "garbage.sqlite");
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error(), "file is not a database");
}

TEST(FileIntegrity, ChosenFileNamesAreNeverReadAsUris) {
  TempDir dir;
  const fs::path previous = fs::current_path();
  // The name must stay relative to begin with "file:", so the test moves into the folder. This
  // changes the directory of the whole process.
  fs::current_path(dir.path());
  // Read as a URI, this relative name would open a fresh in-memory database, which is sound.
  const fs::path tricky = "file:memdb?mode=memory";
  write_file(tricky, "not a database at all" + std::string(5000, '.'));
  const auto result = check_file_integrity(tricky);
  // Put back before the ASSERT, so a failure does not leave later tests in a folder that is about
  // to be deleted.
  fs::current_path(previous);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "file is not a database");
}

// ---- restore --------------------------------------------------------------------------------

TEST_F(Backups, RestoreRefusesUnsuitableFilesAndChangesNothing) {
  add_notes(2);
  // A correct header and 4095 bytes in all (16 + 4079), one short of 4096.
  const std::string valid_header_short = sqlite_header() + std::string(4095 - 16, '\0');
  write_file(dir_ / "short.sqlite", valid_header_short);
  // Only the digit differs from a true header. The NUL is added on its own because the literal's
  // end would be dropped when it becomes a string.
  write_file(dir_ / "wrong-header.sqlite", "SQLite format 4" + std::string(1, '\0') + std::string(5000, '\0'));
  write_file(dir_ / "garbage.sqlite", sqlite_header() + std::string(5000, 'g'));
  fs::create_directories(dir_ / "a-folder.sqlite");
  const fs::path damaged = make_damaged_database(dir_ / "damaged.sqlite");

  // Each file gets one step further than most before it: missing, unreadable, wrong size or
  // header, refused by SQLite, and last readable but failing its integrity check.
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {dir_ / "missing.sqlite", "Selected backup file does not exist."},
      {dir_ / "a-folder.sqlite", "Failed to read backup file."},
      {dir_ / "short.sqlite", "Invalid file: Selected file is not a valid SQLite database."},
      {dir_ / "wrong-header.sqlite", "Invalid file: Selected file is not a valid SQLite database."},
      {dir_ / "garbage.sqlite", "Cannot restore invalid SQLite file: file is not a database"},
      {damaged, "Cannot restore corrupted backup file (integrity check failed)."},
  };
  for (const auto& [file, message] : cases) {
    EXPECT_EQ(restore_backup(*db_, file).to_json(), (nlohmann::json{{"success", false}, {"error", message}}))
        << file;
  }
  EXPECT_EQ(count_notes(*db_), 2);
  // No copy of the live database was set aside, so the refusals came before the swap began.
  EXPECT_FALSE(fs::exists(pre_restore()));

  // Done last, as the live database cannot be counted through its lock afterwards.
  db_->poison_connection_for_test();
  EXPECT_EQ(restore_backup(*db_, make_backup_file(1)).error, "Database mutex poisoned");
}

TEST_F(Backups, GoodRestoreSwapsTheDatabaseAndKeepsThePreviousOne) {
  add_notes(5);
  const fs::path backup = make_backup_file(2);
  {
    auto lock = db_->lock_connection();
    // Fills the column cache, so the extra read at the end of the test can only come from the
    // restore having emptied it.
    db_->ensure_table_columns(lock->get(), "notes");
  }

  const auto result = restore_backup(*db_, backup);
  EXPECT_EQ(result.to_json(), (nlohmann::json{{"success", true}}));
  EXPECT_EQ(count_notes(*db_), 2);
  // The five rows that were replaced are now in the pre-restore copy.
  EXPECT_EQ(count_notes(pre_restore()), 5);
  EXPECT_EQ(count_notes(backup), 2);  // the chosen file is left as it was
  EXPECT_FALSE(fs::exists(db_->data_dir() / "tamrix.db.restoring"));

  // The new connection is live and the column cache was emptied.
  exec(*db_, "INSERT INTO notes (body) VALUES ('after');");
  EXPECT_EQ(count_notes(*db_), 3);
  // Taken after the last count_notes, which locks the connection itself.
  auto lock = db_->lock_connection();
  const auto before = db_->column_reads_for_test();
  db_->ensure_table_columns(lock->get(), "notes");
  EXPECT_EQ(db_->column_reads_for_test(), before + 1);
}

TEST_F(Backups, RestoringThePreRestoreCopyUndoesTheRestore) {
  add_notes(5);
  ASSERT_TRUE(restore_backup(*db_, make_backup_file(2)).success);
  ASSERT_EQ(count_notes(*db_), 2);

  // The chosen file is also the place where the replaced database goes, so its contents must be
  // taken before that place is overwritten. Rows go from 5 to 2 and back to 5, and the copy then
  // holds the 2.
  const auto undo = restore_backup(*db_, pre_restore());
  ASSERT_TRUE(undo.success) << undo.error.value_or("");
  EXPECT_EQ(count_notes(*db_), 5);
  EXPECT_EQ(count_notes(pre_restore()), 2);
}

// The rows written after one restore were only in the pre-restore copy once a second restore
// replaced the database; that restore used to overwrite the copy. Each replaced database is now
// kept under a name of its own, the newest ten of them.
TEST_F(Backups, EveryReplacedDatabaseIsKeptUnderANameOfItsOwn) {
  add_notes(5);
  const fs::path two = make_backup_file(2);
  ASSERT_TRUE(restore_backup(*db_, two).success);
  add_notes(1);  // acknowledged after the first restore: 3 rows
  ASSERT_TRUE(restore_backup(*db_, make_backup_file(4)).success);
  EXPECT_EQ(count_notes(*db_), 4);
  EXPECT_EQ(count_notes(pre_restore()), 3);

  const fs::path folder = backups() / kReplacedByRestoreFolder;
  // Sorting by path gives the order of replacement, which the list of counts below relies on.
  const auto kept = [&] {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  };
  // The latest replaced database (3 rows) is the pre-restore copy, and the one before it (5 rows)
  // has moved to the folder. Two restores therefore leave one file here.
  ASSERT_EQ(kept().size(), 1u);
  EXPECT_EQ(count_notes(kept()[0]), 5) << "the database the first restore replaced";
  // A restore that is refused before the swap keeps what it found.
  EXPECT_FALSE(restore_backup(*db_, dir_ / "missing.sqlite").success);
  EXPECT_EQ(kept().size(), 1u);

  // Past ten, the oldest goes; the newest stay in the order they were replaced.
  for (int i = 0; i < 11; ++i) {
    add_notes(1);
    ASSERT_TRUE(restore_backup(*db_, two).success) << i;
  }
  const auto files = kept();
  ASSERT_EQ(files.size(), kReplacedByRestoreKept);
  std::vector<std::int64_t> counts;
  for (const auto& file : files) counts.push_back(count_notes(file));
  // The folder holds 5, 3 before the loop's last moves are counted. The first round replaces 4 + 1
  // = 5 rows and the others 2 + 1 = 3, and each round moves the previous pre-restore copy in. That
  // makes 5, 3, 5 and nine 3s, twelve in all; dropping the two oldest leaves 5 and nine 3s.
  EXPECT_EQ(counts, (std::vector<std::int64_t>{5, 3, 3, 3, 3, 3, 3, 3, 3, 3}));
  EXPECT_EQ(count_notes(pre_restore()), 3);
}

TEST_F(Backups, RestoreWorksWithoutAnOpenConnectionOrADatabaseFile) {
  add_notes(1);
  // Closes the connection, so the restore has to work from the file alone and open a new
  // connection itself.
  ASSERT_TRUE(db_->optimize_and_checkpoint().ok());
  ASSERT_TRUE(restore_backup(*db_, make_backup_file(3)).success);
  EXPECT_EQ(count_notes(*db_), 3);
  EXPECT_EQ(count_notes(pre_restore()), 1);

  ASSERT_TRUE(db_->optimize_and_checkpoint().ok());
  fs::remove(db_->db_path());
  // Clears the copy left by the first restore, so the check at the end speaks for the second one
  // only.
  fs::remove(pre_restore());
  ASSERT_TRUE(restore_backup(*db_, make_backup_file(4)).success);
  EXPECT_EQ(count_notes(*db_), 4);
  EXPECT_FALSE(fs::exists(pre_restore()));  // nothing to keep
}

TEST_F(Backups, RestoredFileFailingItsCheckAfterTheSwapIsRevertedWithThePreviousData) {
  add_notes(6);
  // Must stay in scope during the restore, as it holds the connection that keeps the log apart
  // from the file.
  MaskedDamage chosen = make_masked_damage(dir_ / "masked.sqlite");
  ASSERT_TRUE(*check_file_integrity(chosen.path));  // sound as the user sees it

  // The first check reads the file together with its log and passes. The file that is swapped in
  // lacks the log, so its damaged pages show when it is checked again, and the previous database
  // comes back.
  const auto result = restore_backup(*db_, chosen.path);
  EXPECT_EQ(result.to_json(), (nlohmann::json{{"success", false}, {"error", kReopenFailed}}));
  EXPECT_EQ(count_notes(*db_), 6);
  exec(*db_, "INSERT INTO notes (body) VALUES ('still writable');");
  EXPECT_EQ(count_notes(*db_), 7);
  EXPECT_TRUE(db_->check_integrity().ok);
}

TEST_F(Backups, RestoreStopsBeforeTouchingTheDatabaseWhenThePreviousOneCannotBeKept) {
  add_notes(3);
  // The folder is not empty, so a plain remove cannot clear it out of the way either.
  fs::create_directories(pre_restore() / "blocker");  // a folder where the copy must go

  const auto result = restore_backup(*db_, make_backup_file(1));
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error.value_or("").rfind("Restore failed: ", 0), 0u) << result.error.value_or("");
  // Some cause must follow the prefix; its wording is not fixed.
  EXPECT_GT(result.error.value_or("").size(), std::string("Restore failed: ").size());
  EXPECT_EQ(count_notes(*db_), 3);
  exec(*db_, "INSERT INTO notes (body) VALUES ('still writable');");
}

TEST_F(Backups, FailedCopyOfTheChosenFileLeavesTheDatabaseInPlace) {
  add_notes(3);
  // Blocks the name the chosen file is first copied to, so the restore fails before the live file
  // is replaced.
  fs::create_directories(db_->data_dir() / "tamrix.db.restoring" / "blocker");

  const auto result = restore_backup(*db_, make_backup_file(1));
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error.value_or("").rfind("Restore failed: ", 0), 0u) << result.error.value_or("");
  EXPECT_EQ(count_notes(*db_), 3);
  exec(*db_, "INSERT INTO notes (body) VALUES ('still writable');");
}

// ---- export and restore commands ----------------------------------------------------------

FileDialogRunner answering(FileDialogAnswer answer, std::vector<FileDialogRequest>* asked = nullptr) {
  // The runner gives the same answer each time it is called. It keeps its own copy of the answer
  // but only a pointer to `asked`, so that list must outlive it.
  return [answer = std::move(answer), asked](const FileDialogRequest& request) {
    if (asked != nullptr) asked->push_back(request);
    return answer;
  };
}

// The outer result says whether the dialog ran at all; an empty optional inside it means the user
// closed it. A failed dialog is passed as fail(...) instead.
FileDialogAnswer canceled() { return std::optional<fs::path>(); }
FileDialogAnswer chose(const fs::path& path) { return std::optional<fs::path>(path); }

TEST_F(Backups, ClosedDialogsAnswerCanceledWithNoOtherKeys) {
  const nlohmann::json expected = {{"success", false}, {"canceled", true}};
  auto exported = db_export_backup(*db_, answering(canceled()));
  ASSERT_TRUE(exported.ok());
  EXPECT_EQ(*exported, expected);
  // nlohmann::json keeps its keys sorted, so "canceled" comes first in the text.
  EXPECT_EQ(exported->dump(), R"({"canceled":true,"success":false})");
  auto restored = db_restore_backup(*db_, answering(canceled()));
  ASSERT_TRUE(restored.ok());
  EXPECT_EQ(*restored, expected);
  EXPECT_FALSE(fs::exists(backups()));
}

TEST_F(Backups, FailedDialogJobRejectsTheCall) {
  auto exported = db_export_backup(*db_, answering(fail(std::string("dialog task panicked"))));
  // A broken dialog makes the call itself fail, unlike a closed one, which is a normal answer with
  // success false.
  ASSERT_FALSE(exported.ok());
  EXPECT_EQ(exported.error(), "dialog task panicked");
  auto restored = db_restore_backup(*db_, answering(fail(std::string("task cancelled"))));
  ASSERT_FALSE(restored.ok());
  EXPECT_EQ(restored.error(), "task cancelled");
}

TEST_F(Backups, ExportCopiesToTheChosenPathAfterAskingWithTheExpectedDialog) {
  add_notes(2);
  const fs::path target = dir_ / "export.sqlite";
  write_file(target, "old");
  std::vector<FileDialogRequest> asked;
  const auto today = export_default_file_name(std::chrono::system_clock::now());

  auto exported = db_export_backup(*db_, answering(chose(target), &asked));
  ASSERT_TRUE(exported.ok());
  EXPECT_EQ(*exported, (nlohmann::json{{"success", true}, {"backupPath", target.string()}}));
  EXPECT_EQ(count_notes(target), 2);
  EXPECT_FALSE(fs::exists(backups()));

  // The dialog was shown exactly once, which also makes the index below valid.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, FileDialogRequest::Kind::Save);
  EXPECT_EQ(asked[0].title, "Export Tamrix Database Backup");
  EXPECT_EQ(asked[0].preset_name, today);
  EXPECT_EQ(asked[0].filter_name, "SQLite Database");
  EXPECT_EQ(asked[0].extensions, (std::vector<std::string>{"sqlite", "db"}));
}

TEST_F(Backups, RestoreCommandRestoresTheChosenFile) {
  add_notes(1);
  std::vector<FileDialogRequest> asked;
  auto restored = db_restore_backup(*db_, answering(chose(make_backup_file(3)), &asked));
  ASSERT_TRUE(restored.ok());
  EXPECT_EQ(*restored, (nlohmann::json{{"success", true}}));
  EXPECT_EQ(count_notes(*db_), 3);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, FileDialogRequest::Kind::Open);
  EXPECT_EQ(asked[0].title, "Select Tamrix Database Backup to Restore");
  EXPECT_EQ(asked[0].preset_name, "");

  auto refused = db_restore_backup(*db_, answering(chose(dir_ / "missing.sqlite")));
  // The command succeeds although the restore did not: a refused file is reported inside the
  // answer, and only a failed dialog rejects the call.
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(*refused, (nlohmann::json{{"success", false}, {"error", "Selected backup file does not exist."}}));
}

TEST_F(Backups, CommandsAnswerTheirResultRecords) {
  const auto copy = db_create_backup(*db_);
  EXPECT_EQ(copy["success"], true);
  EXPECT_TRUE(std::regex_match(fs::path(copy["backupPath"].get<std::string>()).filename().string(), kTimestampedName));
  const auto snapshot = db_create_verified_backup(*db_, "3.1.0");
  EXPECT_EQ(snapshot["success"], true);
  EXPECT_EQ(snapshot["targetVersion"], "3.1.0");
  EXPECT_FALSE(snapshot.contains("error"));
}

}  // namespace
}  // namespace tamrix::core
