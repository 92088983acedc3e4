/*
 * Checks how a Database creates, guards, verifies and closes its SQLite file. Operations go
 * through one locked connection, and the state of that lock decides their answer: results while it
 * is healthy, "Database not initialized" after the final checkpoint, and "Database mutex poisoned"
 * once an exception has escaped while it was held. A separate cache keeps each table's columns,
 * and a counter of schema reads shows when it is used. Opening differs by entry point: create
 * accepts a damaged live file and leaves the report to check_integrity, while open refuses one.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/database.h"
#include "core/sqlite_handle.h"
#include "test_support.h"

namespace tamrix::core {
namespace {

using testing::TempDir;

// Records a test failure and gives null when the database cannot be created.
std::shared_ptr<Database> open_db(const TempDir& dir) {
  auto db = Database::create(dir / "tamrix-desktop-app");
  EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error().shown());
  return db.ok() ? *db : nullptr;
}

// Binary mode keeps the bytes exact, which both the comparison with the garbage file and the
// patching of a page depend on.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Database, CreatesMissingDataFolderAndDatabaseFile) {
  TempDir dir;
  auto db = Database::create(dir / "a" / "b" / "tamrix-desktop-app");
  ASSERT_TRUE(db.ok()) << db.error().shown();
  EXPECT_TRUE(std::filesystem::exists(dir / "a/b/tamrix-desktop-app/tamrix.db"));
  EXPECT_EQ((*db)->db_path(), dir / "a/b/tamrix-desktop-app/tamrix.db");
}

TEST(Database, HealthyFilePassesIntegrityCheck) {
  TempDir dir;
  auto db = open_db(dir);
  const IntegrityResult result = db->check_integrity();
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "Database integrity verified");
  // The JSON object sorts its keys, so "message" comes before "ok" whatever order they were set
  // in.
  EXPECT_EQ(result.to_json().dump(), R"({"message":"Database integrity verified","ok":true})");
}

TEST(Database, AfterFinalCheckpointEveryOperationReportsNotInitialized) {
  TempDir dir;
  auto db = open_db(dir);
  // This closes the database for good: the object lives on, but its operations now return an
  // error.
  ASSERT_TRUE(db->optimize_and_checkpoint().ok());

  EXPECT_EQ(db->execute_raw("SELECT 1", {}).error().shown(), "Database not initialized");
  EXPECT_EQ(db->query("orders", {}).error().shown(), "Database not initialized");
  EXPECT_EQ(db->count("orders", {}).error().shown(), "Database not initialized");
  EXPECT_EQ(db->insert("orders", nlohmann::json::object()).error().shown(), "Database not initialized");
  EXPECT_EQ(db->lock_connection().error().shown(), "Database not initialized");
  // The integrity check has no error channel of its own, so the same text arrives as its message
  // with ok set to false.
  const IntegrityResult integrity = db->check_integrity();
  EXPECT_FALSE(integrity.ok);
  EXPECT_EQ(integrity.message, "Database not initialized");
  // A second close does nothing and succeeds.
  EXPECT_TRUE(db->optimize_and_checkpoint().ok());
}

TEST(Database, PoisonedConnectionLockStaysPoisoned) {
  TempDir dir;
  auto db = open_db(dir);
  db->poison_connection_for_test();
  // The second round shows that a refused attempt does not reset the poisoned state.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(db->execute_raw("SELECT 1", {}).error().shown(), "Database mutex poisoned");
    EXPECT_EQ(db->query("orders", {}).error().shown(), "Database mutex poisoned");
    EXPECT_EQ(db->lock_connection().error().shown(), "Database mutex poisoned");
    EXPECT_EQ(db->check_integrity().message, "Database mutex poisoned");
  }
  // Closing is refused as well, unlike a second close of a healthy database, which succeeds.
  EXPECT_EQ(db->optimize_and_checkpoint().error().shown(), "Database mutex poisoned");
}

TEST(Database, AnExceptionEscapingWhileHoldingTheLockPoisonsIt) {
  TempDir dir;
  auto db = open_db(dir);
  try {
    auto lock = db->lock_connection();
    ASSERT_TRUE(lock.ok());
    // The lock object is destroyed while the exception unwinds, before the catch runs, and that is
    // what poisons the lock. Leaving the block normally does not.
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(db->lock_connection().error().shown(), "Database mutex poisoned");
}

// Column lookups still give the right answer without the cache, at the cost of one schema read per
// call.
TEST(Database, PoisonedColumnCacheIsBypassed) {
  TempDir dir;
  auto db = open_db(dir);
  db->poison_columns_cache_for_test();
  auto lock = db->lock_connection();
  ASSERT_TRUE(lock.ok());
  const auto before = db->column_reads_for_test();
  EXPECT_TRUE(db->ensure_table_columns(lock->get(), "orders").contains("order_number"));
  EXPECT_TRUE(db->ensure_table_columns(lock->get(), "orders").contains("order_number"));
  EXPECT_EQ(db->column_reads_for_test(), before + 2);  // nothing was stored
}

TEST(Database, ColumnCacheReadsEachTableOnceUntilCleared) {
  TempDir dir;
  auto db = open_db(dir);
  {
    auto lock = db->lock_connection();
    ASSERT_TRUE(lock.ok());
    const auto before = db->column_reads_for_test();
    db->ensure_table_columns(lock->get(), "orders");
    db->ensure_table_columns(lock->get(), "orders");
    // Two lookups of the same table cost one read.
    EXPECT_EQ(db->column_reads_for_test(), before + 1);
    EXPECT_TRUE(db->ensure_table_columns(lock->get(), "no_such_table").empty());
    EXPECT_TRUE(db->ensure_table_columns(lock->get(), "no_such_table").empty());
    EXPECT_EQ(db->column_reads_for_test(), before + 2);  // an empty set is cached too
  }
  // The block above has ended, so the connection lock is free before the cache is cleared and the
  // lock is taken again.
  db->clear_columns_cache();
  auto lock = db->lock_connection();
  const auto before = db->column_reads_for_test();
  db->ensure_table_columns(lock->get(), "orders");
  EXPECT_EQ(db->column_reads_for_test(), before + 1);
}

TEST(Database, FileThatIsNotSqliteFailsAndIsLeftAlone) {
  TempDir dir;
  const auto data_dir = dir / "tamrix-desktop-app";
  std::filesystem::create_directories(data_dir);
  // 4096 bytes without SQLite's file header, so the file is rejected by its content and not for
  // being empty or too short.
  const std::string garbage(4096, 'x');
  std::ofstream(data_dir / "tamrix.db", std::ios::binary) << garbage;

  auto db = Database::create(data_dir);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().kind, DatabaseError::Kind::Sqlite);
  EXPECT_EQ(db.error().shown(), "Database error: file is not a database");
  // The bytes must be unchanged: a failed create neither replaces nor repairs what it found.
  EXPECT_EQ(read_file(data_dir / "tamrix.db"), garbage);
}

TEST(Database, UncreatableDataFolderFailsAsIoError) {
  TempDir dir;
  // A plain file stands where a parent folder is needed, so creating the data folder has to fail.
  std::ofstream(dir / "blocker") << "a file where a folder should be";
  auto db = Database::create(dir / "blocker" / "tamrix-desktop-app");
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().kind, DatabaseError::Kind::Io);
  // Only the prefix is compared, since the rest describes the system's own error.
  EXPECT_EQ(db.error().shown().rfind("I/O error: ", 0), 0u) << db.error().shown();
  EXPECT_FALSE(std::filesystem::exists(dir / "blocker" / "tamrix-desktop-app"));
}

TEST(Database, ConnectionLockSerialisesOperationsAcrossThreads) {
  TempDir dir;
  auto db = open_db(dir);
  {
    auto conn = db->lock_connection();  // the raw path refuses new tables
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(exec_batch(conn->get(), "CREATE TABLE IF NOT EXISTS counter (n INTEGER)").ok());
  }
  ASSERT_TRUE(db->execute_raw("INSERT INTO counter (n) VALUES (0)", {}).ok());
  std::vector<std::thread> threads;
  // Four threads of 50 updates each add 1 to a row that starts at 0, so the sum must be 200. A
  // lost update or a failed call would leave it lower.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(db->execute_raw("UPDATE counter SET n = n + 1 WHERE n >= 0", {}).ok());
      }
    });
  }
  // All threads have to finish before the total is read.
  for (auto& thread : threads) thread.join();
  auto rows = db->execute_raw("SELECT n FROM counter", {});
  ASSERT_TRUE(rows.ok()) << rows.error().shown();
  EXPECT_EQ((*rows)[0]["n"], 200);
}

// Damages the index of a small table so that SQLite's integrity check reports it.
std::filesystem::path make_damaged_database(const TempDir& dir) {
  const auto path = dir / "damaged.sqlite";
  // Both values are declared outside the block because the connection must be closed before the
  // file's bytes are rewritten.
  int root_page = 0;
  int page_size = 0;
  {
    auto conn = open_connection(path);
    EXPECT_TRUE(conn.ok());
    // Fifty keys, 1000001 to 1000050, are few enough for the index to fit on its root page at
    // SQLite's usual page size, so patching that one page reaches a stored entry.
    EXPECT_TRUE(exec_batch(conn->get(),
                           "CREATE TABLE t (a INTEGER);"
                           "CREATE INDEX t_a ON t(a);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
                           "INSERT INTO t SELECT 1000000 + i FROM n;")
                    .ok());
    auto stmt = prepare(conn->get(), "SELECT rootpage FROM sqlite_master WHERE name = 't_a'");
    EXPECT_EQ(sqlite3_step(stmt->get()), SQLITE_ROW);
    root_page = sqlite3_column_int(stmt->get(), 0);
    auto size = prepare(conn->get(), "PRAGMA page_size");
    EXPECT_EQ(sqlite3_step(size->get()), SQLITE_ROW);
    page_size = sqlite3_column_int(size->get(), 0);
  }
  std::string bytes = read_file(path);
  // Index cells sit at the end of the page: change a stored key so rows no longer match it.
  const size_t last = static_cast<size_t>(root_page) * static_cast<size_t>(page_size) - 2;
  // XOR with a value other than zero changes the byte whatever it held, and the file keeps its
  // length.
  bytes[last] = static_cast<char>(bytes[last] ^ 0x5A);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path;
}

// open runs the integrity check itself, so the damage shows up as an error and no database is
// returned.
TEST(Database, ReopenRefusesAFileThatFailsItsIntegrityCheck) {
  TempDir dir;
  const auto damaged = make_damaged_database(dir);
  auto reopened = Database::open(damaged);
  ASSERT_FALSE(reopened.ok());
  EXPECT_EQ(reopened.error().shown(),
            "Restored database failed integrity check \xE2\x80\x94 reverted to previous database.");
}

TEST(Database, DamagedLiveFileReportsSqliteProblemLinesAsJsonArray) {
  TempDir dir;
  const auto data_dir = dir / "tamrix-desktop-app";
  std::filesystem::create_directories(data_dir);
  // The damaged file takes the live file's name before create runs, so create opens it instead of
  // making a new one.
  std::filesystem::rename(make_damaged_database(dir), data_dir / "tamrix.db");
  auto db = Database::create(data_dir);
  ASSERT_TRUE(db.ok()) << db.error().shown();
  const IntegrityResult result = (*db)->check_integrity();
  EXPECT_FALSE(result.ok);
  // For a damaged file the message is a JSON array of SQLite's problem lines, not the plain
  // sentence a healthy file gets.
  auto lines = nlohmann::json::parse(result.message);
  ASSERT_TRUE(lines.is_array());
  ASSERT_FALSE(lines.empty());
  // The first line has to name the damaged index.
  EXPECT_NE(lines[0].get<std::string>().find("t_a"), std::string::npos) << result.message;
}

TEST(Database, ReopenAcceptsAHealthyFile) {
  TempDir dir;
  auto db = open_db(dir);
  // The first connection is closed before the same file is opened again. db_path() still answers
  // after that close.
  ASSERT_TRUE(db->optimize_and_checkpoint().ok());
  auto reopened = Database::open(db->db_path());
  ASSERT_TRUE(reopened.ok()) << reopened.error().shown();
}

}  // namespace
}  // namespace tamrix::core
