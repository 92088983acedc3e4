/*
 * Exercises a guarded wipe of the whole database. A caller reads a nonce, hashes it together with
 * a secret and hands the token to clear_all, which backs the file up and then empties the tables
 * in WIPE_ORDER. The secret is either the configured salt or the pin_hash of a suitable staff row.
 * The tests seed rows over the raw connection, call clear_all, and then compare row counts, the
 * nonce, the backup and the foreign key setting. The helpers that take a Database hold its
 * connection lock only for their own duration, and tests let go of theirs before calling
 * clear_all.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>

#include "core/backup.h"
#include "core/clearance.h"
#include "core/database.h"
#include "core/sqlite_handle.h"
#include "test_support.h"

namespace tamrix::core {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

constexpr const char* kUnauthorized = "Unauthorized database wipe request";

// An ASSERT in here returns from this helper only: the failure is recorded, but the calling test
// carries on. The lock is released on return, while an open savepoint stays with the connection.
void exec(Database& db, const std::string& sql) {
  auto lock = db.lock_connection();
  ASSERT_TRUE(lock.ok()) << lock.error().shown();
  auto done = exec_batch(lock->get(), sql);
  ASSERT_TRUE(done.ok()) << done.error().shown();
}

// Gives -1 on failure, which equals none of the expected counts, so a missing table cannot pass
// for an empty one.
std::int64_t count_rows(sqlite3* conn, std::string_view table) {
  auto stmt = prepare(conn, "SELECT COUNT(*) FROM \"" + std::string(table) + "\"");
  EXPECT_TRUE(stmt.ok());
  if (!stmt.ok() || sqlite3_step(stmt->get()) != SQLITE_ROW) return -1;
  return sqlite3_column_int64(stmt->get(), 0);
}

std::int64_t count_rows(Database& db, std::string_view table) {
  auto lock = db.lock_connection();
  return lock.ok() ? count_rows(lock->get(), table) : -1;
}

// The setting belongs to a connection, not to the file, so it has to be read through the
// Database's own connection.
bool foreign_keys_on(Database& db) {
  auto lock = db.lock_connection();
  auto stmt = prepare(lock->get(), "PRAGMA foreign_keys");
  return sqlite3_step(stmt->get()) == SQLITE_ROW && sqlite3_column_int(stmt->get(), 0) == 1;
}

// One row in every wiped table, every column set to 1 (foreign keys off while seeding).
void seed_every_table(Database& db) {
  auto lock = db.lock_connection();
  ASSERT_TRUE(lock.ok());
  sqlite3* conn = lock->get();
  ASSERT_TRUE(exec_batch(conn, "PRAGMA foreign_keys = OFF;").ok());
  for (std::string_view table : WIPE_ORDER) {
    std::string columns;
    std::string values;
    // Columns come from the live schema, so a new column needs no change here. For columns id and
    // name this builds "id", "name" and the values 1, 1.
    for (const std::string& column : table_columns(conn, table)) {
      columns += (columns.empty() ? "\"" : ", \"") + column + "\"";
      values += values.empty() ? "1" : ", 1";
    }
    ASSERT_FALSE(columns.empty()) << table << " is missing from the schema";
    auto done = exec_batch(conn, "INSERT INTO \"" + std::string(table) + "\" (" + columns + ") VALUES (" + values + ");");
    ASSERT_TRUE(done.ok()) << table << ": " << done.error().shown();
  }
  // SQLite does not recheck existing rows when this goes back on. Left off, later checks of
  // foreign_keys_on would report the seeding instead of the wipe.
  ASSERT_TRUE(exec_batch(conn, "PRAGMA foreign_keys = ON;").ok());
}

void expect_every_table_has(Database& db, std::int64_t rows) {
  for (std::string_view table : WIPE_ORDER) EXPECT_EQ(count_rows(db, table), rows) << table;
}

// Gives each test a new database in its own folder, with neither salt variable set, so that
// page_token() matches the salt clear_all will use.
class Clearance : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_salt_env();
    auto created = Database::create(dir_ / "tamrix-desktop-app");
    ASSERT_TRUE(created.ok()) << created.error().shown();
    db_ = *created;
  }
  // The environment belongs to the process, so a salt left set would reach the next test.
  void TearDown() override { clear_salt_env(); }
  static void clear_salt_env() {
    ::unsetenv("PIN_SALT");
    ::unsetenv("VITE_PIN_SALT");
  }

  // Reads the nonce anew on each call and dereferences it unchecked, so it is usable only while
  // the nonce lock is not poisoned.
  std::string nonce() { return *db_->get_clearance_nonce(); }
  // Valid for the current nonce only: after an accepted wipe a new call gives a different token.
  std::string page_token() { return clearance_token(nonce(), kBuiltInClearanceSalt); }

  // Declared before db_, so it is destroyed after it: the fixture lets go of the database before
  // its folder object goes.
  TempDir dir_;
  std::shared_ptr<Database> db_;
};

// Reading the nonce does not use it up, and a second database has a nonce of its own.
TEST_F(Clearance, NonceIsStableUntilAcceptedAndLooksLikeHex) {
  const std::string first = nonce();
  EXPECT_TRUE(std::regex_match(first, std::regex("^[0-9a-f]{64}$"))) << first;
  EXPECT_EQ(nonce(), first);

  TempDir other_dir;
  auto other = Database::create(other_dir / "tamrix-desktop-app");
  ASSERT_TRUE(other.ok());
  EXPECT_NE(*(*other)->get_clearance_nonce(), first);
}

TEST_F(Clearance, AcceptedTokenWipesEveryTableOnceBehindAFreshBackup) {
  seed_every_table(*db_);
  // Kept as a string for the replay below. Calling page_token() again after the wipe would build a
  // token from the new nonce, which would be accepted.
  const std::string token = page_token();
  const std::string old_nonce = nonce();

  auto cleared = db_->clear_all(token);
  ASSERT_TRUE(cleared.ok()) << cleared.error().shown();
  EXPECT_TRUE(*cleared);
  expect_every_table_has(*db_, 0);
  EXPECT_TRUE(foreign_keys_on(*db_));

  // The nonce moved on, and the same token is now refused.
  EXPECT_NE(nonce(), old_nonce);
  EXPECT_TRUE(std::regex_match(nonce(), std::regex("^[0-9a-f]{64}$")));
  auto replayed = db_->clear_all(token);
  ASSERT_FALSE(replayed.ok());
  EXPECT_EQ(replayed.error().kind, DatabaseError::Kind::Unauthorized);
  EXPECT_EQ(replayed.error().shown(), kUnauthorized);

  // The newest backup holds every row as it was before the wipe.
  auto newest = latest_backup(*db_);
  ASSERT_TRUE(newest.has_value());
  EXPECT_TRUE(std::regex_match(newest->filename().string(),
                               std::regex(R"(tamrix_backup_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.sqlite)")));
  auto backup = open_connection(*newest);
  ASSERT_TRUE(backup.ok());
  // One row per table shows that the copy was taken after the seeding and before the first delete.
  for (std::string_view table : WIPE_ORDER) EXPECT_EQ(count_rows(backup->get(), table), 1) << table;
}

// Every table of a migrated database is either emptied by the wipe or named here as kept on
// purpose, so a table added by a later migration cannot be left out of the wipe unnoticed.
TEST_F(Clearance, WipeListsEveryTableOfAMigratedDatabase) {
  // Empty means that every table has to be in WIPE_ORDER. A name added here exempts that table
  // from the wipe.
  const std::set<std::string> kept = {};
  std::set<std::string> in_database;
  {
    auto lock = db_->lock_connection();
    ASSERT_TRUE(lock.ok());
    // The escape makes the underscore literal. Without it, "_" would match any character and also
    // hide a table whose name merely starts with "sqlite" and one more character.
    auto stmt = prepare(lock->get(),
                        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
    ASSERT_TRUE(stmt.ok());
    for (std::string& name : collect_text_rows(stmt->get())) in_database.insert(std::move(name));
  }
  std::set<std::string> wiped_or_kept = kept;
  for (std::string_view table : WIPE_ORDER) {
    // The insert reports false for a name already present, so this also catches a table that is
    // both wiped and kept.
    EXPECT_TRUE(wiped_or_kept.insert(std::string(table)).second) << table << " is listed twice";
  }
  // Equality works both ways: it finds a table the wipe leaves out and a listed name that is not
  // in the database.
  EXPECT_EQ(in_database, wiped_or_kept);
}

TEST_F(Clearance, WipeEmptiesTheColumnCache) {
  {
    auto lock = db_->lock_connection();
    db_->ensure_table_columns(lock->get(), "orders");
  }
  ASSERT_TRUE(db_->clear_all(page_token()).ok());
  auto lock = db_->lock_connection();
  const auto before = db_->column_reads_for_test();
  db_->ensure_table_columns(lock->get(), "orders");
  // One more read proves that the entry was dropped. A surviving entry would have answered without
  // a read, leaving the counter at its old value.
  EXPECT_EQ(db_->column_reads_for_test(), before + 1);
}

TEST_F(Clearance, MalformedTokensAreRefusedAndChangeNothing) {
  seed_every_table(*db_);
  const std::string before = nonce();
  const std::string good = page_token();
  std::string upper = good;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Covers the empty token, the wrong letter case, 63 and 65 characters, whitespace that must not
  // be trimmed, and two tokens of the right shape with the wrong value.
  const std::vector<std::string> refused = {
      "", upper, good.substr(0, 63), good + "0", " " + good, good + "\n", std::string(64, '0'),
      clearance_token(std::string(64, 'a'), kBuiltInClearanceSalt),  // made from another nonce
  };
  for (const std::string& token : refused) {
    auto result = db_->clear_all(token);
    ASSERT_FALSE(result.ok()) << token;
    EXPECT_EQ(result.error().kind, DatabaseError::Kind::Unauthorized);
    EXPECT_EQ(result.error().shown(), kUnauthorized);
  }
  // A refusal does not spend the nonce, and it comes before any backup is started, so no folder
  // appears.
  EXPECT_EQ(nonce(), before);
  expect_every_table_has(*db_, 1);
  EXPECT_FALSE(fs::exists(backups_folder(*db_)));

  // A correct token made from the unchanged nonce still works.
  EXPECT_TRUE(db_->clear_all(good).ok());
}

// Roles are compared exactly: 'MANAGER' authorises, while 'WAITER' and the lower-case 'owner' do
// not, nor does an 'OWNER' row with deleted_at set.
TEST_F(Clearance, OnlyUndeletedElevatedStaffHashesAuthorise) {
  exec(*db_,
       "INSERT INTO staff (id, name, role, pin_hash) VALUES ('m', 'Meera', 'MANAGER', 'hash-manager');"
       "INSERT INTO staff (id, name, role, pin_hash) VALUES ('w', 'Wasim', 'WAITER', 'hash-waiter');"
       "INSERT INTO staff (id, name, role, pin_hash, deleted_at) VALUES ('o', 'Omar', 'OWNER', 'hash-gone', 5);"
       "INSERT INTO staff (id, name, role, pin_hash) VALUES ('l', 'Lata', 'owner', 'hash-lower');"
       "INSERT INTO staff (id, name, role, pin_hash) VALUES ('x', 'Xavi', 'ADMIN', X'3432');");
  // A blob pin_hash ("42" as bytes) is not text and gives no form.
  for (const char* pin_hash : {"hash-waiter", "hash-gone", "hash-lower", "42"}) {
    auto refused = db_->clear_all(clearance_token(nonce(), pin_hash));
    ASSERT_FALSE(refused.ok()) << pin_hash;
    EXPECT_EQ(refused.error().shown(), kUnauthorized) << pin_hash;
  }
  EXPECT_EQ(count_rows(*db_, "staff"), 5);

  auto accepted = db_->clear_all(clearance_token(nonce(), "hash-manager"));
  ASSERT_TRUE(accepted.ok()) << accepted.error().shown();
  // The wipe also removes the staff row whose hash authorised it.
  EXPECT_EQ(count_rows(*db_, "staff"), 0);
}

TEST_F(Clearance, SaltComesFromPinSaltThenViteThenTheBuiltInValue) {
  struct Case {
    const char* pin_salt;
    const char* vite_salt;
    std::string expected;
  };
  // The first variable that is set and valid UTF-8 wins, and the built-in value is used when
  // neither qualifies.
  const std::vector<Case> cases = {
      {nullptr, nullptr, std::string(kBuiltInClearanceSalt)},
      {nullptr, "from-vite", "from-vite"},
      {"from-pin", "from-vite", "from-pin"},
      {"", "from-vite", ""},                // set but empty still counts
      {"bad\xFF", "from-vite", "from-vite"},  // not valid UTF-8: skipped
      {"bad\xFF", "bad\xFE", std::string(kBuiltInClearanceSalt)},
  };
  for (const Case& c : cases) {
    // Cleared for each case, since a null entry means "not set" and must not inherit the previous
    // case's value.
    clear_salt_env();
    if (c.pin_salt != nullptr) ::setenv("PIN_SALT", c.pin_salt, 1);
    if (c.vite_salt != nullptr) ::setenv("VITE_PIN_SALT", c.vite_salt, 1);
    EXPECT_EQ(clearance_salt(), c.expected) << (c.pin_salt ? c.pin_salt : "-") << " / "
                                            << (c.vite_salt ? c.vite_salt : "-");
  }
}

// The salt is read at the time of the call: it changes here after the database was created, and
// again between two wipes. Each token is built from a fresh nonce() because an accepted wipe
// replaces the nonce.
TEST_F(Clearance, ConfiguredSaltReplacesTheBuiltInOneForTheWipe) {
  ::setenv("PIN_SALT", "site-secret", 1);
  ::setenv("VITE_PIN_SALT", "page-secret", 1);
  EXPECT_EQ(db_->clear_all(page_token()).error().shown(), kUnauthorized);
  EXPECT_EQ(db_->clear_all(clearance_token(nonce(), "page-secret")).error().shown(), kUnauthorized);
  EXPECT_TRUE(db_->clear_all(clearance_token(nonce(), "site-secret")).ok());

  ::setenv("PIN_SALT", "", 1);
  // With an empty salt the token is the hash of the nonce alone.
  EXPECT_TRUE(db_->clear_all(clearance_token(nonce(), "")).ok());
}

TEST_F(Clearance, FailedBackupAbortsTheWipeButTheNonceIsSpent) {
  seed_every_table(*db_);
  // A plain file at the folder's path makes the backup fail without touching the database.
  std::ofstream(backups_folder(*db_)) << "a file where the backups folder belongs";
  const std::string before = nonce();

  auto result = db_->clear_all(page_token());
  ASSERT_FALSE(result.ok());
  const std::string prefix = "Database backup failed before wipe; clearAll aborted for safety: ";
  // Searching backwards from position 0 is a "starts with" test. The size check below it shows
  // that a cause follows the prefix.
  EXPECT_EQ(result.error().shown().rfind(prefix, 0), 0u) << result.error().shown();
  EXPECT_GT(result.error().shown().size(), prefix.size());
  expect_every_table_has(*db_, 1);
  // The nonce is replaced although nothing was wiped, so another attempt needs a newly built
  // token.
  EXPECT_NE(nonce(), before);
}

TEST_F(Clearance, FailingDeleteRollsEverythingBackAndRestoresForeignKeys) {
  seed_every_table(*db_);
  // SQLite triggers fire per row, so the seeded row in orders is what makes the delete fail
  // partway through the wipe.
  exec(*db_, "CREATE TRIGGER keep_orders BEFORE DELETE ON orders BEGIN SELECT RAISE(ABORT, 'orders are kept'); END;");

  auto result = db_->clear_all(page_token());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().shown(), "Database error: orders are kept");
  expect_every_table_has(*db_, 1);  // tables wiped before "orders" are back as well
  EXPECT_TRUE(foreign_keys_on(*db_));
}

TEST_F(Clearance, WipeNeverDiscardsASavepointAnotherCallerHoldsOpen) {
  seed_every_table(*db_);
  // A savepoint outside a transaction opens one, so the wipe's own attempt to start a transaction
  // fails with SQLite's message.
  exec(*db_, "SAVEPOINT page_write;");

  auto result = db_->clear_all(page_token());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().shown(), "Database error: cannot start a transaction within a transaction");

  // The page's savepoint is still there to release, and its rows are untouched.
  exec(*db_, "INSERT INTO expenses (id, label, amount, date, created_at) VALUES ('late', 'tea', 1, 'd', 1);");
  exec(*db_, "RELEASE page_write;");
  // Two rows: the seeded one and 'late', which was written after the refused wipe.
  EXPECT_EQ(count_rows(*db_, "expenses"), 2);
  EXPECT_EQ(count_rows(*db_, "orders"), 1);
  EXPECT_TRUE(foreign_keys_on(*db_));
}

TEST_F(Clearance, PoisonedLocks) {
  // A poisoned connection leaves no staff to check, so only the salt form can match.
  exec(*db_, "INSERT INTO staff (id, name, role, pin_hash) VALUES ('o', 'Omar', 'OWNER', 'hash-owner');");
  db_->poison_connection_for_test();
  EXPECT_EQ(db_->clear_all(clearance_token(nonce(), "hash-owner")).error().shown(), kUnauthorized);
  // The salt form passes the token check, so the failure now comes from the connection itself.
  EXPECT_EQ(db_->clear_all(page_token()).error().shown(), "Database mutex poisoned");

  db_->poison_nonce_for_test();
  EXPECT_EQ(db_->get_clearance_nonce().error().shown(), "Nonce mutex poisoned");
  // With both locks poisoned the nonce's message wins, even for a token that could not match.
  EXPECT_EQ(db_->clear_all("anything").error().shown(), "Nonce mutex poisoned");
}

TEST(CollectPinHashes, KeepsOnlyStringPinHashesOfObjectRows) {
  const auto rows = nlohmann::json::parse(
      R"([{"pin_hash": "a"}, {"pin_hash": null}, {"pin_hash": 7}, {"other": "x"}, "pin_hash", [1], {"pin_hash": "b"}])");
  // Null, a number, a missing key and rows that are not objects are skipped, and the order of the
  // rest is kept.
  EXPECT_EQ(collect_pin_hashes(rows), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(collect_pin_hashes(nlohmann::json::object()).empty());
}

TEST(ClearanceToken, IsLowerHexSha256OfNonceAndSecret) {
  // SHA-256("abc"), split between the nonce and the secret.
  EXPECT_EQ(clearance_token("ab", "c"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(tokens_match("abc", "abc"));
  EXPECT_FALSE(tokens_match("abc", "abd"));
  EXPECT_FALSE(tokens_match("abc", "ab"));
}

}  // namespace
}  // namespace tamrix::core
