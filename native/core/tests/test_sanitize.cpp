// The untrusted-text screen: table allow-list, identifiers, value conversion, the raw-SQL
// guard, raw execution, and the raw path through Database (guard before the lock).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/database.h"
#include "core/sanitize.h"
#include "test_support.h"

namespace tamrix::core {
namespace {

using nlohmann::json;

// Pins down what raw SQL text may do, at three levels. The plain tests call the text functions
// (the guard, name checks, value conversion) with no database. RawExecution sends statements
// straight to execute_raw_sql on an in-memory connection, so it shows what execution itself
// guarantees without the guard in front. RawThroughDatabase and RawScreens go through
// Database::execute_raw, where the guard answers before the connection lock is taken and further
// refusals come once the statement is looked at more closely. Those fixtures compare stored rows
// and settings as well as messages, because a refusal must also leave the data as it was.
constexpr const char* kInvalid = "Invalid SQL command";
// The messages are spelled out here instead of being built from shared pieces, so a changed
// wording fails these tests. The comparison is for the exact text, prefix included.
constexpr const char* kMulti = "Unauthorized database operation: Multi-statement execution is prohibited";
// Covers more than the DDL words: the cases below also expect it for CREATE TABLE, CREATE VIEW,
// CREATE TRIGGER and calls of fts3_tokenizer, which guard_raw_sql or a later check in execute_raw
// turns away.
constexpr const char* kDdl =
    "Unauthorized database operation: DDL and administrative SQL commands are prohibited via IPC";
constexpr const char* kReplace = "Unauthorized database operation: INSERT OR REPLACE is prohibited";
// Expected for a missing WHERE and also for a WHERE that is present but does not limit the rows,
// such as WHERE 1 or WHERE id = id.
constexpr const char* kDelete = "Unauthorized database operation: Unconstrained DELETE is prohibited";
constexpr const char* kUpdate = "Unauthorized database operation: Unconstrained UPDATE is prohibited";
constexpr const char* kPragma = "Unauthorized database operation: Arbitrary PRAGMA is prohibited";
constexpr const char* kUpsert =
    "Unauthorized database operation: INSERT ... SELECT with ON CONFLICT DO UPDATE is prohibited";
// Equal to the empty string that outcome returns for success, so one column of a case table can
// hold both passes and refusals.
constexpr const char* kPass = "";

// "" when the status passed, else the text the page would see.
template <class T>
std::string outcome(const T& result) {
  // error() is read only on the failed branch. The template needs no more than a test for success
  // and error().shown(), so it serves the guard's result as well as the row-returning ones.
  return result ? std::string() : result.error().shown();
}

// ---- guard_raw_sql ----------------------------------------------------------------------

struct GuardCase {
  // A C string, so the text of a case ends at its first zero byte.
  const char* sql;
  const char* expected;  // kPass or the exact message
};

// These rows meet the text guard alone; nothing is prepared or run, so the tables and columns need
// not exist and a pass here does not promise that execute_raw accepts the statement. Some literals
// are split in two, as in "SELECT\xC2\xA0" "drop", because a hex escape takes in as many hex
// digits as follow it: unsplit, the d of drop would become part of the escape. A w after an escape
// needs no split.
const GuardCase kGuardCases[] = {
    // Blank text.
    {"", kInvalid},
    {"  \n\t\r ", kInvalid},
    {"\xC2\xA0\xE3\x80\x80\xE2\x80\xA8", kInvalid},  // no-break space, ideographic space, line separator
    // What the page sends every day.
    {"SAVEPOINT sp_write_1", kPass},
    {"RELEASE sp_write_1", kPass},
    {"ROLLBACK TO sp_write_1", kPass},
    {"BEGIN", kPass},
    {"COMMIT", kPass},
    {"SELECT * FROM orders WHERE restaurant_id = ?", kPass},
    {"WITH open AS (SELECT id FROM orders) SELECT count(*) FROM open", kPass},
    {"SELECT p.page_count * s.page_size AS size FROM pragma_page_count() p, pragma_page_size() s", kPass},
    {"INSERT OR IGNORE INTO order_sequences (restaurant_id, business_day, current_value) VALUES (?, ?, ?)", kPass},
    {"UPDATE order_sequences SET current_value = current_value + 1 WHERE restaurant_id = ? AND business_day = ?",
     kPass},
    {"INSERT INTO customers (id, phone) VALUES (?, ?) ON CONFLICT(id) DO UPDATE SET phone = excluded.phone", kPass},
    {"DELETE FROM sync_queue WHERE synced = 1;", kPass},
    {"CREATE INDEX IF NOT EXISTS idx_orders_day ON orders(restaurant_id, business_day)", kPass},
    {"CREATE TABLE scratch (a TEXT)", kPass},  // refused by kind when prepared (RawScreens)
    // Checkpoint pragma in every mode; other pragmas refused.
    {"PRAGMA wal_checkpoint", kPass},
    {"PRAGMA wal_checkpoint(PASSIVE)", kPass},
    {"PRAGMA wal_checkpoint(FULL);", kPass},
    {"PRAGMA wal_checkpoint(RESTART)", kPass},
    {"pragma wal_checkpoint(truncate)", kPass},
    {"PRAGMA    wal_checkpoint(FULL)", kPass},
    {"  PRAGMA\n\twal_checkpoint(FULL)  ", kPass},
    {"PRAGMA\xC2\xA0wal_checkpoint(FULL)", kPass},  // Unicode blank between the words
    {"PRAGMA integrity_check", kPragma},
    {"PRAGMA table_info(orders)", kPragma},
    {"PRAGMA main.wal_checkpoint(FULL)", kPragma},
    {"pragma foreign_keys = OFF", kPragma},
    {"PRAGMAX", kPragma},
    // Statement separators.
    {"SELECT 1;", kPass},
    {"SELECT 1;;", kPass},
    {"SELECT 1; ;\n", kPass},
    {"SELECT 1;\xC2\xA0", kPass},
    {"SELECT ';' AS semicolon", kPass},
    {"SELECT 'it''s; still one' AS s", kPass},
    {"SELECT 'never closed; SELECT 2", kPass},
    {"SELECT 1; SELECT 2", kMulti},
    {"SELECT 1; -- a comment", kMulti},
    {"SELECT 'a'; SELECT 'b'", kMulti},
    {"DROP TABLE a; DROP TABLE b", kMulti},  // the separator rule comes first
    // DDL words, searched everywhere (literals, quoted names, comments).
    {"DROP TABLE orders", kDdl},
    {"drop table orders", kDdl},
    {"ALTER TABLE orders ADD COLUMN x TEXT", kDdl},
    {"ATTACH DATABASE 'other.db' AS other", kDdl},
    {"DETACH other", kDdl},
    {"VACUUM", kDdl},
    {"vacuum into 'copy.db'", kDdl},
    {"UPDATE orders SET notes = 'drop at gate' WHERE id = ?", kDdl},
    {"SELECT 'DROP'", kDdl},
    {"SELECT \"drop\" FROM t", kDdl},
    {"SELECT 1 -- drop", kDdl},
    {"SELECT t.drop FROM t", kDdl},
    {"SELECT\xC2\xA0" "drop", kDdl},
    {"SELECT \xC3\xA9" "DROP", kDdl},  // a non-ASCII letter is no word character
    {"UPDATE orders SET drop_point = ? WHERE id = ?", kPass},
    {"SELECT dropped, redrop, drop1, alter_ego, vacuumed FROM t", kPass},
    // Replacing inserts.
    {"REPLACE INTO orders (id) VALUES (?)", kReplace},
    {"replace into orders (id) VALUES (?)", kReplace},
    {"insert or replace into orders (id) VALUES (?)", kReplace},
    {"InSeRt  Or\nRePlAcE INTO orders (id) VALUES (?)", kReplace},
    {"WITH x AS (SELECT 1) INSERT OR REPLACE INTO t SELECT * FROM x", kReplace},
    {"INSERT OR IGNORE INTO orders (id) VALUES (?)", kPass},
    {"SELECT replace(name, 'a', 'b') FROM t", kPass},
    // Unconstrained deletes and updates.
    {"DELETE FROM orders", kDelete},
    {"delete from orders;", kDelete},
    {"DELETE FROM orders WHERE(id = ?)", kDelete},
    {"DELETE FROM orders WHERE", kDelete},
    {"DELETE FROM orders\nWHERE id = ?", kPass},
    {"delete from orders where id = ?", kPass},
    {"WITH x AS (SELECT 1) DELETE FROM orders", kDelete},  // the real verb, after the WITH clause
    {"UPDATE orders SET status = 'paid'", kUpdate},
    {"update orders set status = ?", kUpdate},
    {"UPDATE orders SET status = 'paid' WHERE(id = ?)", kUpdate},
    {"UPDATE orders SET status = 'paid'\r\nWHERE id = ?", kPass},
    {"UPDATE orders SET total = (SELECT sum(x) FROM items WHERE items.order_id = orders.id)", kUpdate},
    // The statement's own WHERE, literals removed, and one that constrains something.
    {"WITH x AS (SELECT 1) DELETE FROM order_items", kDelete},
    {"WITH x AS (SELECT 1) UPDATE orders SET total_amount=0", kUpdate},
    {"WITH x(a) AS MATERIALIZED (SELECT 1), y AS (SELECT 2) UPDATE orders SET total_amount=0", kUpdate},
    {"UPDATE orders SET status=' WHERE '", kUpdate},
    {"DELETE FROM orders WHERE 1", kDelete},
    {"DELETE FROM orders WHERE 1 = 1", kDelete},
    {"DELETE FROM orders WHERE 'a' = 'a' OR NOT 0", kDelete},
    {"UPDATE orders SET total_amount = 0 WHERE TRUE", kUpdate},
    {"DELETE FROM orders WHERE abs(1) > 0", kDelete},
    {"DELETE FROM orders WHERE EXISTS (SELECT 1 FROM orders)", kDelete},
    {"DELETE FROM orders WHERE id IN (SELECT id FROM orders)", kDelete},
    {"DELETE FROM main.orders WHERE id IN (SELECT id FROM orders)", kDelete},
    {"DELETE FROM orders WHERE id = id", kDelete},
    {"UPDATE orders SET total_amount = 0 WHERE id = id RETURNING id", kUpdate},
    {"DELETE FROM orders WHERE id = ? RETURNING id", kPass},
    {"DELETE FROM orders WHERE (id = ?)", kPass},
    {"DELETE FROM orders WHERE \"id\" = 'x'", kPass},
    {"DELETE FROM orders WHERE deleted_at IS NOT NULL", kPass},
    {"DELETE FROM sync_queue WHERE id IN (?, ?, ?)", kPass},
    {"DELETE FROM order_items WHERE order_id NOT IN (SELECT id FROM orders)", kPass},
    {"DELETE FROM orders WHERE rowid >= 0", kPass},
    {"UPDATE orders SET status = 'MERGED', parent_order_id = ?, updated_at = ? WHERE id = ?", kPass},
    {"WITH done AS (SELECT id FROM orders WHERE status = ?) DELETE FROM order_items WHERE order_id IN done", kPass},
    // Replacing under a WITH clause, and upserts over rows a SELECT names.
    {"WITH x AS (SELECT 1) REPLACE INTO orders (id) VALUES ('x')", kReplace},
    {"WITH x AS (SELECT 1) REPLACE INTO orders SELECT * FROM orders", kReplace},
    {"INSERT INTO orders SELECT * FROM orders WHERE 1 ON CONFLICT DO UPDATE SET total_amount = 0", kUpsert},
    {"INSERT INTO orders (id) SELECT id FROM orders WHERE true ON CONFLICT(id) DO UPDATE SET total_amount=0",
     kUpsert},
    {"WITH s AS (SELECT id FROM orders) INSERT INTO orders (id) SELECT id FROM s ON CONFLICT(id) DO UPDATE SET "
     "status = 'x'",
     kUpsert},
    {"INSERT INTO orders (id, total_amount) VALUES (?, ?) ON CONFLICT(id) DO UPDATE SET total_amount = "
     "excluded.total_amount",
     kPass},
    {"INSERT INTO orders (id) VALUES (?), (?) ON CONFLICT DO NOTHING", kPass},
    {"INSERT INTO orders (id) SELECT id FROM s ON CONFLICT DO NOTHING", kPass},
    // The same rules again over the text SQLite parses: a comment neither hides the beginning
    // nor stands in for the WHERE.
    {"/**/PRAGMA synchronous=OFF", kPragma},
    {"-- note\nPRAGMA foreign_keys=OFF", kPragma},
    {"; PRAGMA query_only=1", kPragma},
    {";;\n ; pragma journal_mode=DELETE", kPragma},
    {"DELETE FROM order_items -- WHERE id='x'", kDelete},
    {"/**/DELETE FROM order_items", kDelete},
    {"DELETE FROM order_items /* WHERE id = 1 */", kDelete},
    {"UPDATE orders SET total_amount = 0 /* WHERE id = 1 */", kUpdate},
    {"/* x */ UPDATE orders SET total_amount = 0", kUpdate},
    {"INSERT/**/OR/**/REPLACE INTO orders (id) VALUES ('x')", kReplace},
    {"INSERT--\nOR REPLACE INTO orders (id) VALUES ('x')", kReplace},
    {"/**/REPLACE INTO orders (id) VALUES ('x')", kReplace},
    // Comment marks inside literals and quoted names are text, not comments.
    {"SELECT '-- not a comment' AS a", kPass},
    {"SELECT \"/*\" FROM t WHERE x = '*/'", kPass},
    {"UPDATE orders SET notes = '/* kept */' WHERE id = ?", kPass},
    {"DELETE FROM orders /* note */ WHERE id = ?", kPass},
    {"DELETE FROM orders WHERE id = ? -- the one row", kPass},
    {"/* boot */ CREATE INDEX IF NOT EXISTS idx_tables_status ON tables(status)", kPass},
    {"-- checkpoint\nPRAGMA wal_checkpoint(TRUNCATE)", kPass},
};

TEST(GuardRawSql, EveryRuleAndItsMessage) {
  // The loop uses EXPECT and prints the SQL, so one run reports each row that differs instead of
  // stopping at the first.
  for (const auto& c : kGuardCases) {
    // Comparing the whole outcome also checks the order of the rules: "DROP TABLE a; DROP TABLE b"
    // breaks two of them and must answer with the multi-statement text.
    EXPECT_EQ(outcome(guard_raw_sql(c.sql)), c.expected) << "sql: " << c.sql;
  }
}

// The table above compares texts only; the error kind is a separate part of the answer and is
// checked here with one sample of each sort.
TEST(GuardRawSql, BlankTextIsValidationAndRefusalsAreUnauthorized) {
  auto blank = guard_raw_sql(" ");
  // ASSERT, not EXPECT, because the next line reads error(), which a successful result does not
  // have.
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().kind, DatabaseError::Kind::Validation);
  auto refused = guard_raw_sql("DROP TABLE orders");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, DatabaseError::Kind::Unauthorized);
}

// ---- allow-list, identifiers, value conversion -------------------------------------------

TEST(Sanitize, SnakeCase) {
  // Each ASCII capital becomes an underscore plus its small letter, with no exception for the
  // first letter or for runs: "Id" gives "_id" and "ABC" gives "_a_b_c". Digits start no new word,
  // so "x1Y2" gives "x1_y2", and the bytes of non-ASCII letters are copied unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"restaurantId", "restaurant_id"}, {"printedQuantity", "printed_quantity"},
      {"already_snake", "already_snake"}, {"Id", "_id"},
      {"ABC", "_a_b_c"},                 {"x1Y2", "x1_y2"},
      {"n\xC3\xA4meX", "n\xC3\xA4me_x"},  {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(to_snake_case(in), out) << in;
}

TEST(Sanitize, IdentifierRule) {
  // On success the result is the snake_case name already wrapped in double quotes, which is why
  // "1st" is acceptable although it starts with a digit. A refusal quotes the name as it was
  // given, not its converted form: "first Name" comes back with its capital N.
  const std::pair<const char*, const char*> cases[] = {
      {"createdAt", "\"created_at\""},
      {"order_id", "\"order_id\""},
      {"1st", "\"1st\""},
      {"", "[Database Security] Invalid column or identifier: \"\""},
      {"a;b", "[Database Security] Disallowed characters in SQL identifier: \"a;b\""},
      {"first Name", "[Database Security] Disallowed characters in SQL identifier: \"first Name\""},
      {"a-b", "[Database Security] Disallowed characters in SQL identifier: \"a-b\""},
      {"x\"y", "[Database Security] Disallowed characters in SQL identifier: \"x\"y\""},
      {"na\xC3\xAFve", "[Database Security] Disallowed characters in SQL identifier: \"na\xC3\xAFve\""},
  };
  for (const auto& [in, expected] : cases) {
    auto result = validate_identifier(in);
    // The expected column holds either the quoted identifier or the error text, and the
    // conditional picks whichever side the result has. A name that is wrongly accepted therefore
    // shows up as a text mismatch.
    EXPECT_EQ(result ? *result : result.error().shown(), expected) << in;
    if (!result) {
      EXPECT_EQ(result.error().kind, DatabaseError::Kind::Unauthorized);
    }
  }
}

TEST(Sanitize, TableAllowListAndSoftDelete) {
  EXPECT_TRUE(validate_table_name("orders"));
  EXPECT_TRUE(validate_table_name("user"));
  // The name must match exactly: another letter case or a trailing space is enough to be refused.
  // order_sequences is refused here too, although the raw SQL path may write to it, so the two
  // routes have different reach.
  for (const char* refused : {"order_sequences", "ORDERS", "orders ", "sqlite_master", ""}) {
    auto result = validate_table_name(refused);
    ASSERT_FALSE(result) << refused;
    EXPECT_EQ(result.error().kind, DatabaseError::Kind::Validation);
    // The refused name is repeated at the end of the message unchanged, so the empty name leaves
    // just the prefix.
    EXPECT_EQ(result.error().shown(), std::string("[Database] Unauthorized or invalid table: ") + refused);
  }
  EXPECT_TRUE(supports_soft_delete("orders"));
  EXPECT_TRUE(supports_soft_delete("expenses"));
  // Being on the allow-list does not imply soft delete: "user" passes validate_table_name above
  // yet answers false here. Names outside the list and names in another letter case also answer
  // false instead of raising an error.
  for (const char* hard : {"user", "session", "restaurants", "sync_queue", "order_sequences", "Orders"}) {
    EXPECT_FALSE(supports_soft_delete(hard)) << hard;
  }
}

TEST(Sanitize, JsonToSqlValue) {
  EXPECT_EQ(json_to_sql_value(nullptr), SqlValue{});
  EXPECT_EQ(json_to_sql_value(true), SqlValue{std::int64_t{1}});
  EXPECT_EQ(json_to_sql_value(false), SqlValue{std::int64_t{0}});
  // Parsed from text because C++ has no negative literals: the digits after the minus would first
  // have to fit a signed 64-bit integer, and 9223372036854775808 does not.
  EXPECT_EQ(json_to_sql_value(json::parse("-9223372036854775808")), SqlValue{INT64_MIN});
  EXPECT_EQ(json_to_sql_value(json::parse("9223372036854775807")), SqlValue{INT64_MAX});
  // One above the largest signed 64-bit value. It becomes a double instead of wrapping to a
  // negative integer; 2^63 is a power of two, so the double holds it exactly.
  EXPECT_EQ(json_to_sql_value(json::parse("9223372036854775808")), SqlValue{9223372036854775808.0});
  // Here the conversion does lose precision: a double has 53 significant bits, so 2^64 - 1 rounds
  // up to 2^64, which is why the expected value ends in 616 and not 615.
  EXPECT_EQ(json_to_sql_value(json::parse("18446744073709551615")), SqlValue{18446744073709551616.0});
  // The way the number is written decides its type: 1e3 is a whole number, but the JSON parser
  // reads it as floating point and it stays a double.
  EXPECT_EQ(json_to_sql_value(json::parse("1e3")), SqlValue{1000.0});
  EXPECT_EQ(json_to_sql_value(2.5), SqlValue{2.5});
  EXPECT_EQ(json_to_sql_value("drop at gate"), SqlValue{std::string("drop at gate")});
  // Arrays and objects are stored as compact JSON text, so the spaces of the input are gone from
  // the expected string.
  EXPECT_EQ(json_to_sql_value(json::parse(R"([1, "a", null])")), SqlValue{std::string(R"([1,"a",null])")});
  // nlohmann::json keeps object keys sorted, so the stored text starts with "a" although "b" was
  // written first. Code comparing stored JSON as text depends on this order.
  EXPECT_EQ(json_to_sql_value(json::parse(R"({"b": 1, "a": [true]})")), SqlValue{std::string(R"({"a":[true],"b":1})")});
}

// ---- execute_raw_sql -------------------------------------------------------------------

class RawExecution : public ::testing::Test {
 protected:
  // Each test gets its own in-memory database. The two seed rows take ids 1 and 2 and leave the
  // connection with 2 changes and last rowid 2, numbers that several tests below expect to see
  // again.
  void SetUp() override {
    auto opened = open_connection(":memory:");
    // gtest evaluates the streamed part only when the assertion fails, so error() is not touched
    // on a successful result. The same pattern is used throughout these tests.
    ASSERT_TRUE(opened) << opened.error().shown();
    conn_ = std::move(*opened);
    ASSERT_TRUE(exec_batch(db(), "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL, score REAL);"
                                 "INSERT INTO notes (body, score) VALUES ('first', 1.5), ('second', NULL);"));
  }

  // Borrowed from conn_, and so valid only as long as the fixture's connection is.
  sqlite3* db() { return conn_.get(); }
  // Calls execute_raw_sql directly, without guard_raw_sql or the Database lock. That lets the
  // tests run texts the guard would refuse, such as two statements in one string.
  DbResult<json> run(const std::string& sql, std::vector<json> params = {}) {
    return execute_raw_sql(db(), sql, params);
  }
  // Answers -1 when the query fails, a value no count can have, so a broken connection fails the
  // comparison instead of looking like an empty table.
  std::int64_t note_count() {
    auto rows = run("SELECT count(*) AS n FROM notes");
    return rows ? (*rows)[0]["n"].get<std::int64_t>() : -1;
  }

  Connection conn_;
};

TEST_F(RawExecution, QueriesAnswerRowsOtherStatementsAWriteResult) {
  // The outer braces are the element list for json::array and the inner pairs make one object,
  // giving [{"a":1}].
  const json one_row = json::array({{{"a", 1}}});
  // The first word decides the shape of the answer: SELECT or WITH, in either letter case and
  // after blanks, gives rows. VALUES, or a comment in front of SELECT, gives a write result even
  // though SQLite produces rows for it. The 2 and 2 in those results are left over from the insert
  // in SetUp, since the statements themselves change nothing.
  const std::pair<const char*, json> cases[] = {
      {"select 1 AS a", one_row},
      {"  \n\tSELECT 1 AS a", one_row},
      {"WITH x AS (SELECT 1 AS a) SELECT a FROM x", one_row},
      {"with x AS (SELECT 1 AS a) select a FROM x", one_row},
      {"SELECT * FROM notes WHERE 0", json::array()},
      {"VALUES (1), (2)", json{{"changes", 2}, {"lastInsertRowid", 2}}},
      {"/* lead */ SELECT 1 AS a", json{{"changes", 2}, {"lastInsertRowid", 2}}},
      {"-- lead\nSELECT 1 AS a", json{{"changes", 2}, {"lastInsertRowid", 2}}},
  };
  for (const auto& [sql, expected] : cases) {
    auto result = run(sql);
    ASSERT_TRUE(result) << sql << ": " << result.error().shown();
    EXPECT_EQ(*result, expected) << sql;
  }
  // A leading parenthesis is no query either; SQLite itself rejects it.
  EXPECT_EQ(outcome(run("(SELECT 1)")), "Database error: near \"(\": syntax error");
}

TEST_F(RawExecution, RowsKeepColumnNamesAndValueTypes) {
  auto rows = run("SELECT id, body, score FROM notes ORDER BY id");
  ASSERT_TRUE(rows);
  // JSON objects compare by content, so the order of the keys in the expected text does not
  // matter. The order of the rows does, hence the ORDER BY. SQL NULL arrives as JSON null and the
  // key is kept.
  EXPECT_EQ(*rows, json::parse(R"([{"body":"first","id":1,"score":1.5},{"body":"second","id":2,"score":null}])"));
  // Needed besides the comparison above, because nlohmann::json treats 1 and 1.0 as equal; an id
  // returned as a floating-point number would pass that comparison.
  EXPECT_TRUE((*rows)[0]["id"].is_number_integer());
}

TEST_F(RawExecution, ParametersBindByPositionWithTheirConvertedType) {
  // ?1 appears twice but is one parameter, so exactly one value is supplied. Asking SQLite for
  // typeof shows the type that was really bound, which the returned number alone would not prove.
  auto rows = run("SELECT ?1 AS v, typeof(?1) AS t", {json::parse("18446744073709551615")});
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)[0]["t"], "real");
  EXPECT_DOUBLE_EQ((*rows)[0]["v"].get<double>(), 18446744073709551615.0);

  // Four separate parameters filled from left to right: true is bound as 1, the array as its JSON
  // text, and nullptr as a real SQL NULL, which typeof reports as "null".
  rows = run("SELECT ? AS a, ? AS b, typeof(?) AS c, ? AS d", {true, json::array({1, "x"}), nullptr, "drop at gate"});
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)[0], json::parse(R"({"a":1,"b":"[1,\"x\"]","c":"null","d":"drop at gate"})"));
}

TEST_F(RawExecution, ParameterCountMustMatchExactlyAndNothingRuns) {
  // One parameter in the text against two values and then none: too many is an error just as too
  // few is. Both are reported as Sqlite errors, not as validation errors.
  for (const auto& params : {std::vector<json>{"a", "b"}, std::vector<json>{}}) {
    auto result = run("INSERT INTO notes (body) VALUES (?)", params);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, DatabaseError::Kind::Sqlite);
    EXPECT_TRUE(result.error().shown().starts_with("Database error: ")) << result.error().shown();
  }
  // A statement without parameters must not be given a value either. Callers that pass a fixed
  // list have to leave it empty for such texts.
  EXPECT_FALSE(run("SELECT 1 AS a", {1}));
  // Still the two rows from SetUp, so the mismatch was noticed before the insert took effect.
  EXPECT_EQ(note_count(), 2);
}

TEST_F(RawExecution, WriteResultReportsChangesAndLastRowid) {
  EXPECT_EQ(*run("INSERT INTO notes (body) VALUES (?)", {"third"}), (json{{"changes", 1}, {"lastInsertRowid", 3}}));
  // Ids 1 and 2 match, so changes is 2. An UPDATE does not move the last rowid, which stays at 3
  // from the insert above.
  EXPECT_EQ(*run("UPDATE notes SET score = ? WHERE id < ?", {2, 3}), (json{{"changes", 2}, {"lastInsertRowid", 3}}));
  // A statement that changes no rows leaves the earlier values in place.
  EXPECT_EQ(*run("SAVEPOINT sp"), (json{{"changes", 2}, {"lastInsertRowid", 3}}));
  EXPECT_EQ(*run("RELEASE sp"), (json{{"changes", 2}, {"lastInsertRowid", 3}}));
  // changes goes to 1 while lastInsertRowid is still 3. The rowid belongs to the connection's
  // latest insert and says nothing about a delete, so callers should read it only after an insert.
  EXPECT_EQ(*run("DELETE FROM notes WHERE id = ?", {1}), (json{{"changes", 1}, {"lastInsertRowid", 3}}));
}

TEST_F(RawExecution, RowsOfANonQueryAreDiscarded) {
  // The text starts with INSERT, so the answer is a write result and the RETURNING row is dropped.
  // The same insert behind a WITH clause does answer its rows, as the last part of
  // AWriteWhoseAnswerIsRefusedLeavesNothingWritten shows.
  auto result = run("INSERT INTO notes (body) VALUES (?) RETURNING id, body", {"returned"});
  ASSERT_TRUE(result) << result.error().shown();
  EXPECT_EQ(*result, (json{{"changes", 1}, {"lastInsertRowid", 3}}));
  EXPECT_EQ(note_count(), 3);

  result = run("PRAGMA wal_checkpoint(FULL)");
  ASSERT_TRUE(result) << result.error().shown();
  EXPECT_TRUE(result->contains("changes"));
}

// A blob of 100,000,000 bytes once aborted the program and a million rows held the connection
// for seconds: answers stop at 64 MiB of JSON text, counted before each row is built.
TEST_F(RawExecution, AnswersBeyondTheCapFailClearlyAndTheConnectionGoesOn) {
  // Two ways past the cap of 67,108,864 bytes: one value of 100,000,000 bytes in a single row, and
  // a million small rows whose 80-digit pad alone adds up to 80,000,000 characters.
  for (const char* sql : {"SELECT randomblob(100000000) AS b",
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
                          "SELECT i, printf('%080d', i) AS pad FROM n"}) {
    EXPECT_EQ(outcome(run(sql)), kAnswerTooLargeText) << sql;
  }
  // Just under the cap as counted still answers; one more row does not.
  auto conn_rows = [&](std::size_t cap, int rows) {
    // The recursive part stops at the requested number: for 3 it yields 1, then 2, then 3. Each
    // row is the same one-character value, so the counted size depends on the row count alone.
    auto stmt = prepare(db(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                  std::to_string(rows) + ") SELECT 'x' AS a FROM n");
    // Calls collect_rows directly to choose a small cap. The statement is a local that must
    // outlive the call, because collect_rows is handed only the raw pointer.
    return collect_rows(db(), stmt->get(), cap);
  };
  // [] plus {"a": "x"} per row: 2 + (2 + 1 + 4 + 1 + 2) each.
  EXPECT_TRUE(conn_rows(2 + 3 * 10, 3));
  // Three rows count 12, 22 and then 32 bytes. A cap of 32 is met exactly and still answers, so
  // the limit is inclusive; with 31 the third row is refused and the rows before it are not
  // returned.
  EXPECT_EQ(outcome(conn_rows(2 + 3 * 10 - 1, 3)), kAnswerTooLargeText);
  EXPECT_EQ(note_count(), 2);
}

// A write that answers rows made all its changes before its answer passed the cap: the error
// went to the page while every row stayed committed. An error answer now means nothing was
// written, inside the page's own write too.
TEST_F(RawExecution, AWriteWhoseAnswerIsRefusedLeavesNothingWritten) {
  // hex doubles the length, so each of the 80 rows carries 1,000,000 characters and the answer
  // would need about 80,000,000, past the cap. The text has to begin with WITH: starting with
  // INSERT, its RETURNING rows would be discarded and the cap would not come into play.
  const std::string big_insert =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 80) "
      "INSERT INTO notes (body) SELECT hex(zeroblob(500000)) FROM n RETURNING *";
  EXPECT_EQ(outcome(run(big_insert)), kAnswerTooLargeText);
  EXPECT_EQ(note_count(), 2);
  // SQLite reports a non-zero autocommit flag when no transaction is open. Whatever undoes the
  // refused write must also close what it opened, or later writes would sit in a transaction
  // nobody commits.
  EXPECT_TRUE(sqlite3_get_autocommit(db()) != 0) << "no transaction is left open";

  // Outside a transaction SAVEPOINT opens one, so from here on the refused write happens inside
  // work that belongs to the caller. Undoing it may reach back only to its own start.
  ASSERT_TRUE(run("SAVEPOINT page_write"));
  ASSERT_TRUE(run("INSERT INTO notes (body) VALUES ('kept')"));
  EXPECT_EQ(outcome(run(big_insert)), kAnswerTooLargeText);
  // 2 seed rows plus 'kept'. Rolling back the whole transaction would give 2 here, and leaving the
  // refused rows in place would give 83.
  EXPECT_EQ(note_count(), 3) << "the page's earlier step stays, the refused one is gone";
  ASSERT_TRUE(run("RELEASE page_write"));
  EXPECT_EQ(note_count(), 3);

  // A write whose answer fits is written as before.
  auto small = run("WITH x(b) AS (SELECT 'small') INSERT INTO notes (body) SELECT b FROM x RETURNING body");
  ASSERT_TRUE(small) << small.error().shown();
  EXPECT_EQ(*small, json::parse(R"([{"body":"small"}])"));
  // The released 3 rows plus 'small'. Having the answer in hand means the row was written too.
  EXPECT_EQ(note_count(), 4);
}

TEST_F(RawExecution, FailuresAreSqliteErrorsAndChangeNothing) {
  // This one fails while the statement is being prepared; the constraint errors below appear only
  // when it runs. Both carry the same prefix.
  EXPECT_EQ(outcome(run("SELECT * FROM missing_table")), "Database error: no such table: missing_table");
  EXPECT_TRUE(outcome(run("INSERT INTO notes (id, body) VALUES (1, 'dup')")).starts_with("Database error: UNIQUE"));
  EXPECT_TRUE(outcome(run("INSERT INTO notes (body) VALUES (NULL)")).starts_with("Database error: NOT NULL"));
  // The second row overflows: the row read before it is dropped with the failure.
  EXPECT_EQ(outcome(run("SELECT CASE WHEN id = 2 THEN abs(-9223372036854775807 - 1) ELSE id END AS v "
                        "FROM notes ORDER BY id")),
            "Database error: integer overflow");
  // Text without any statement in it cannot be run.
  EXPECT_TRUE(outcome(run(";")).starts_with("Database error: "));
  // SQLite accepts such text but produces no statement for it, so execution has to turn that into
  // an error instead of stepping nothing and reporting success.
  EXPECT_TRUE(outcome(run("-- only a comment")).starts_with("Database error: "));
  EXPECT_EQ(note_count(), 2);
}

// Execution keeps to the first statement by itself, with no help from the guard's separator rule,
// which would have refused both texts here.
TEST_F(RawExecution, OnlyTheFirstStatementOfTheTextRuns) {
  auto rows = run("SELECT 1 AS a; DELETE FROM notes");
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, json::array({{{"a", 1}}}));
  EXPECT_TRUE(run("INSERT INTO notes (body) VALUES ('x'); DELETE FROM notes"));
  // 2 seed rows plus the 'x' just inserted. Had the DELETE behind the semicolon run, the count
  // would be 0.
  EXPECT_EQ(note_count(), 3);
}

// ---- through Database ------------------------------------------------------------------

class RawThroughDatabase : public ::testing::Test {
 protected:
  // The directory name joins the test run's seed with the test's name, so tests of this fixture do
  // not share a database on disk.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tamrix-raw-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A later run can arrive at the same name, and files left by an interrupted one would bring
    // old rows into the counts.
    std::filesystem::remove_all(dir_);
    auto created = Database::create(dir_);
    ASSERT_TRUE(created) << created.error().shown();
    db_ = *created;
    // A table of the test's own: the raw path refuses new tables.
    auto conn = db_->lock_connection();
    // The lock is a local of SetUp and is given back when it returns. Kept any longer, it would
    // make the first execute_raw of a test wait.
    ASSERT_TRUE(conn);
    ASSERT_TRUE(exec_batch(conn->get(), "CREATE TABLE IF NOT EXISTS raw_notes (id INTEGER PRIMARY KEY, body TEXT)"));
  }
  void TearDown() override {
    // The database has to go before its directory: some platforms refuse to delete files that are
    // still open.
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  std::shared_ptr<Database> db_;
};

TEST_F(RawThroughDatabase, RefusedStatementAnswersWhileAnotherThreadHoldsTheLock) {
  // Held by this thread until the end of the test, so an execute_raw that needs the connection
  // cannot finish meanwhile.
  auto lock = db_->lock_connection();
  ASSERT_TRUE(lock);
  // The worker captures its own copy of the shared pointer, so the Database stays alive for as
  // long as the call runs.
  auto answer = std::async(std::launch::async, [db = db_] { return db->execute_raw("DELETE FROM raw_notes", {}); });
  const bool prompt = answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // Moving the lock into a variable of this block releases it at the closing brace. Without that,
  // the failed ASSERT below would leave the function, destroy answer first and wait there for a
  // worker that is itself waiting for lock, which is destroyed after answer.
  if (!prompt) {
    // Let the worker through so the test fails instead of hanging.
    auto released = std::move(lock);
  }
  ASSERT_TRUE(prompt) << "a refused statement waited for the connection lock";
  EXPECT_EQ(outcome(answer.get()), kDelete);
}

TEST_F(RawThroughDatabase, OrderSequenceThroughTheRawPath) {
  // The table already exists and IF NOT EXISTS would make this a no-op, yet it is refused for what
  // it is. guard_raw_sql lets CREATE TABLE through, so the refusal comes from the later check
  // inside execute_raw.
  EXPECT_EQ(outcome(db_->execute_raw("CREATE TABLE IF NOT EXISTS order_sequences (restaurant_id TEXT NOT NULL, "
                                     "business_day TEXT NOT NULL, current_value INTEGER DEFAULT 0, "
                                     "PRIMARY KEY (restaurant_id, business_day))",
                                     {})),
            kDdl);
  const std::vector<json> key = {"r1", "2024-04-01"};
  // The first round inserts the row with 0 and raises it to 1. In the second round the insert
  // meets the existing key and is ignored, which still counts as success, and the update raises it
  // to 2.
  for (int i = 0; i < 2; ++i) {
    auto inserted = db_->execute_raw(
        "INSERT OR IGNORE INTO order_sequences (restaurant_id, business_day, current_value) VALUES (?, ?, ?)",
        {"r1", "2024-04-01", 0});
    ASSERT_TRUE(inserted) << inserted.error().shown();
    auto bumped = db_->execute_raw(
        "UPDATE order_sequences SET current_value = current_value + 1 WHERE restaurant_id = ? AND business_day = ?",
        key);
    ASSERT_TRUE(bumped) << bumped.error().shown();
    // Exactly one row is raised each time. A 0 here would mean that the insert before it had left
    // no row for this key.
    EXPECT_EQ((*bumped)["changes"], 1);
  }
  auto rows = db_->execute_raw(
      "SELECT current_value FROM order_sequences WHERE restaurant_id = ? AND business_day = ?;", key);
  ASSERT_TRUE(rows) << rows.error().shown();
  EXPECT_EQ(*rows, json::array({{{"current_value", 2}}}));
}

TEST_F(RawThroughDatabase, TextPastTheFirstStatementNeverRuns) {
  ASSERT_TRUE(db_->execute_raw("INSERT INTO raw_notes (body) VALUES (?)", {"kept"}));
  // The quote inside the column alias hides the separator from the guard; the second
  // statement must still not run.
  auto rows = db_->execute_raw("SELECT 1 AS \"x'\"; DELETE FROM raw_notes", {});
  ASSERT_TRUE(rows) << rows.error().shown();
  EXPECT_EQ(*rows, json::array({{{"x'", 1}}}));
  // A count of 1 is the row inserted at the start, so the DELETE behind the alias did not run.
  EXPECT_EQ(*db_->execute_raw("SELECT count(*) AS n FROM raw_notes", {}), json::array({{{"n", 1}}}));
}

// The calls share one connection, so the transaction opened by the first is still there for the
// next, although the lock is taken and given back each time. ROLLBACK TO undoes the insert but
// keeps the savepoint on SQLite's stack, so RELEASE is still needed to end it.
TEST_F(RawThroughDatabase, SavepointStaysOpenAcrossCalls) {
  ASSERT_TRUE(db_->execute_raw("SAVEPOINT page_write", {}));
  ASSERT_TRUE(db_->execute_raw("INSERT INTO raw_notes (body) VALUES (?)", {"undone"}));
  ASSERT_TRUE(db_->execute_raw("ROLLBACK TO page_write", {}));
  ASSERT_TRUE(db_->execute_raw("RELEASE page_write", {}));
  EXPECT_EQ(*db_->execute_raw("SELECT count(*) AS n FROM raw_notes", {}), json::array({{{"n", 0}}}));
}

TEST_F(RawThroughDatabase, PoisonedLockFailsAfterTheGuard) {
  // Puts the lock into its failed state without a real failure in a thread. A text that passes the
  // guard then gets the lock's error, while a refused one gets its usual message, which shows the
  // order of the two steps.
  db_->poison_connection_for_test();
  EXPECT_EQ(outcome(db_->execute_raw("SELECT 1", {})), "Database mutex poisoned");
  // The guard still answers first.
  EXPECT_EQ(outcome(db_->execute_raw("VACUUM", {})), kDdl);
}

TEST_F(RawThroughDatabase, ClosedConnectionIsNotInitialized) {
  // Besides the checkpoint, this call gives up the connection: afterwards a valid statement
  // answers that the database is not initialized.
  ASSERT_TRUE(db_->optimize_and_checkpoint());
  EXPECT_EQ(outcome(db_->execute_raw("SELECT 1", {})), "Database not initialized");
  // Blank text is still answered as invalid, since the guard needs no connection.
  EXPECT_EQ(outcome(db_->execute_raw("", {})), kInvalid);
}

// ---- statements the text rules cannot see, through Database ---------------------------------

class RawScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    // The database goes into a subdirectory that nothing here creates beforehand; Database::create
    // is left to make it.
    auto created = Database::create(dir_.path() / "data");
    ASSERT_TRUE(created) << created.error().shown();
    db_ = *created;
    // The total is deliberately not zero: several refused statements try to set totals to 0, and
    // the change would then be visible. The camelCase keys are stored in snake_case columns, which
    // the raw queries below use.
    ASSERT_TRUE(db_->insert("orders", {{"id", "o1"}, {"orderNumber", 1}, {"totalAmount", 250.5}, {"createdAt", 1}}));
    ASSERT_TRUE(db_->insert("order_items", {{"id", "i1"}, {"orderId", "o1"}, {"menuItemId", "m1"}, {"name", "Tea"},
                                            {"price", 20}, {"quantity", 1}, {"createdAt", 1}}));
  }

  // Everything a refused statement could have changed.
  json snapshot() {
    json seen;
    for (const char* sql : {"SELECT id, total_amount FROM orders", "SELECT id FROM order_items",
                            "SELECT type, name FROM sqlite_master WHERE type IN ('trigger', 'view') "
                            "OR name LIKE 'ft%' OR name = 'scratch'",
                            "SELECT type, name FROM sqlite_temp_master"}) {
      auto rows = db_->execute_raw(sql, {});
      EXPECT_TRUE(rows) << rows.error().shown();
      seen.push_back(rows ? *rows : json());
    }
    // Taken only after the loop, because execute_raw needs the same lock for each of its queries.
    auto conn = db_->lock_connection();
    EXPECT_TRUE(conn);
    for (const char* pragma : {"PRAGMA synchronous", "PRAGMA query_only", "PRAGMA foreign_keys",
                               "PRAGMA journal_mode"}) {
      auto stmt = prepare(conn->get(), pragma);
      EXPECT_TRUE(stmt);
      seen.push_back(*collect_rows(conn->get(), stmt->get()));
    }
    return seen;
  }

  // Declared before db_ and therefore destroyed after it, so the database is let go before the
  // directory object.
  testing::TempDir dir_;
  std::shared_ptr<Database> db_;
};

TEST_F(RawScreens, HiddenStatementsAreRefusedByKindAndChangeNothing) {
  // Taken once, before any of the statements, and compared after the last one; the printed SQL of
  // a wrong outcome helps to find which statement caused a difference.
  const json before = snapshot();
  const GuardCase refused[] = {
      {"/**/PRAGMA synchronous=OFF", kPragma},
      {"; PRAGMA query_only=1", kPragma},
      {"DELETE FROM order_items -- WHERE id='x'", kDelete},
      {"/**/DELETE FROM order_items", kDelete},
      {"INSERT/**/OR/**/REPLACE INTO orders (id, order_number) VALUES ('o1', 9)", kReplace},
      // Persistent code, its separator hidden from the text rules by a quote inside comments.
      {"CREATE TRIGGER t AFTER INSERT ON orders BEGIN /*'*/ UPDATE orders SET total_amount=0 WHERE 1; /*'*/ END",
       kDdl},
      {"CREATE TEMP TRIGGER t AFTER INSERT ON orders BEGIN /*'*/ UPDATE orders SET total_amount=0 WHERE 1; /*'*/ END",
       kDdl},
      {"CREATE VIEW v AS SELECT * FROM orders", kDdl},
      {"CREATE TABLE scratch (a TEXT)", kDdl},
      {"CREATE TEMP TABLE scratch (a TEXT)", kDdl},
      {"CREATE TABLE scratch AS SELECT * FROM orders", kDdl},
      // The shapes that once passed and reached every row.
      {"WITH x AS (SELECT 1) DELETE FROM order_items", kDelete},
      {"WITH x AS (SELECT 1) UPDATE orders SET total_amount=0", kUpdate},
      {"UPDATE orders SET status=' WHERE '", kUpdate},
      {"DELETE FROM order_items WHERE 1", kDelete},
      {"DELETE FROM orders WHERE id IN (SELECT id FROM orders)", kDelete},
      {"WITH x AS (SELECT 1) REPLACE INTO orders (id, order_number, created_at) VALUES ('o1', 9, 1)", kReplace},
      {"INSERT INTO orders SELECT * FROM orders ON CONFLICT DO UPDATE SET total_amount = 0", kUpsert},
      {"CREATE TEMP VIEW v AS SELECT * FROM orders", kDdl},
      {"CREATE VIRTUAL TABLE ft USING fts3(x)", kDdl},
      {"CREATE VIRTUAL TABLE ft USING fts3(x, tokenize=evil)", kDdl},
      // fts3_tokenizer answers a native address with one argument and installs one with two.
      {"SELECT fts3_tokenizer('simple')", kDdl},
      {"SELECT hex(FTS3_TOKENIZER('simple')) AS p", kDdl},
      {"SELECT fts3_tokenizer('evil', x'4141414141414141')", kDdl},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(outcome(db_->execute_raw(c.sql, {})), c.expected) << "sql: " << c.sql;
  }
  // Nothing changed, and the connection still writes.
  EXPECT_EQ(snapshot(), before);
  // More than a sign of life: it would fail if query_only had been switched on, and it would fire
  // the AFTER INSERT trigger if one had been created.
  ASSERT_TRUE(db_->insert("orders", {{"id", "o2"}, {"orderNumber", 2}, {"totalAmount", 10}, {"createdAt", 2}}));
  // Such a trigger sets each total to 0, so 250.5 on the older order shows that none was left
  // behind.
  EXPECT_EQ(*db_->execute_raw("SELECT total_amount FROM orders WHERE id = 'o1'", {}),
            json::parse(R"([{"total_amount":250.5}])"));
}

TEST_F(RawScreens, WhatThePageSendsStillPasses) {
  // The statements run from top to bottom on one database and some lean on earlier ones: each
  // RELEASE needs its SAVEPOINT, and the current_value update needs the row inserted just before
  // it. Keep the order when adding to the list.
  const char* passing[] = {
      "CREATE INDEX IF NOT EXISTS idx_orders_rest_status ON orders(restaurant_id, status);",
      "CREATE INDEX IF NOT EXISTS idx_orders_table_status ON orders(table_id, status);",
      "CREATE INDEX IF NOT EXISTS idx_orders_created ON orders(created_at);",
      "CREATE INDEX IF NOT EXISTS idx_order_items_order ON order_items(order_id);",
      "CREATE INDEX IF NOT EXISTS idx_order_items_menu_item ON order_items(menu_item_id);",
      "CREATE INDEX IF NOT EXISTS idx_sync_queue_synced ON sync_queue(synced, entity_type);",
      "CREATE INDEX IF NOT EXISTS idx_tables_status ON tables(status);",
      "SAVEPOINT sp_write_1",
      "INSERT OR IGNORE INTO order_sequences (restaurant_id, business_day, current_value) VALUES ('r1', 'd1', 0)",
      "UPDATE order_sequences SET current_value = current_value + 1 WHERE restaurant_id = 'r1' AND business_day = 'd1'",
      "SELECT current_value FROM order_sequences WHERE restaurant_id = 'r1'",
      "RELEASE sp_write_1",
      "SAVEPOINT sp_write_2",
      "ROLLBACK TO sp_write_2",
      "RELEASE sp_write_2",
      "SELECT p.page_count * s.page_size AS size FROM pragma_page_count() p, pragma_page_size() s",
      "SELECT name FROM pragma_table_info('orders') WHERE name = 'id'",
      "PRAGMA wal_checkpoint",
      "PRAGMA wal_checkpoint(PASSIVE)",
      "PRAGMA wal_checkpoint(FULL);",
      "PRAGMA wal_checkpoint(RESTART)",
      "pragma wal_checkpoint(truncate)",
      "DELETE FROM sync_queue WHERE synced = 1;",
      "UPDATE orders SET status = 'BILLED' WHERE id = 'o1' -- settle",
      // The upserts of the order stream and the online orders, and the sync queue's clean-up.
      "INSERT INTO orders (id, restaurant_id, order_number, status, total_amount, subtotal, created_at, updated_at)\n"
      "VALUES ('o9', 'r1', 9, 'ACTIVE', 10, 10, 1, 1)\n"
      "ON CONFLICT(id) DO UPDATE SET\n"
      "  status = CASE WHEN orders.status IN ('BILLED') THEN orders.status ELSE excluded.status END,\n"
      "  updated_at = excluded.updated_at",
      "INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, notes, kot_printed, "
      "created_at, updated_at) VALUES ('i9', 'r1', 'o9', 'm1', 'Tea', 20, 1, NULL, 0, 1, 1) "
      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, price = excluded.price, quantity = excluded.quantity, "
      "notes = excluded.notes, updated_at = excluded.updated_at",
      "DELETE FROM order_items WHERE order_id NOT IN (SELECT id FROM orders)",
      "DELETE FROM orders WHERE status = 'CANCELLED' AND created_at < 0",
  };
  for (const char* sql : passing) {
    auto answer = db_->execute_raw(sql, {});
    EXPECT_TRUE(answer) << sql << ": " << answer.error().shown();
  }
  // A pass alone would not show that an index exists, so the seven names are counted in the schema
  // table.
  EXPECT_EQ(*db_->execute_raw("SELECT count(*) AS n FROM sqlite_master WHERE type = 'index' AND name IN "
                              "('idx_orders_rest_status', 'idx_orders_table_status', 'idx_orders_created', "
                              "'idx_order_items_order', 'idx_order_items_menu_item', 'idx_sync_queue_synced', "
                              "'idx_tables_status')",
                              {}),
            json::parse(R"([{"n":7}])"));
  // Inserted as 0 and raised once inside sp_write_1. The value is still 1 after the rollback of
  // sp_write_2, a separate savepoint opened after the first was released.
  EXPECT_EQ(*db_->execute_raw("SELECT current_value FROM order_sequences", {}),
            json::parse(R"([{"current_value":1}])"));
}

// ---- indexes and the WHERE judge ------------------------------------------------------------

constexpr const char* kIndex =
    "Unauthorized database operation: Only plain indexes on table columns may be created (no UNIQUE, expression or "
    "WHERE)";
// Refused even with a WHERE that names one row: when the new key collides, SQLite deletes the row
// already holding it, so changing o1 into o2 would remove the existing o2.
constexpr const char* kUpdateOrReplace = "Unauthorized database operation: UPDATE OR REPLACE is prohibited";

// An index over an expression that fails for new rows, or a UNIQUE one over a column every order
// shares, made every later order fail, across restarts (and DROP INDEX is refused). The page
// only ever makes plain indexes on columns.
TEST_F(RawScreens, OnlyPlainIndexesOnColumnsCanBeCreated) {
  // What counts as plain is a list of column names, each with an optional COLLATE and ASC or DESC.
  // A string, NULL, an extra pair of parentheses or a missing closing one all get the index
  // message, so incomplete text is answered by this rule and not by SQLite's syntax error. The
  // accepted cases use different names because their indexes really are created and stay.
  const GuardCase cases[] = {
      {"CREATE INDEX IF NOT EXISTS idx_x ON orders(json(id)) WHERE created_at > 1", kIndex},
      {"CREATE INDEX idx_x ON orders(json(id))", kIndex},
      {"CREATE INDEX idx_x ON orders(id + 0)", kIndex},
      {"CREATE INDEX idx_x ON orders((id))", kIndex},
      {"CREATE INDEX idx_x ON orders('id')", kIndex},
      {"CREATE INDEX idx_x ON orders(status) WHERE created_at > 1", kIndex},
      {"CREATE UNIQUE INDEX idx_x ON orders(restaurant_id) WHERE deleted_at IS NULL", kIndex},
      {"CREATE UNIQUE INDEX IF NOT EXISTS idx_x ON orders(restaurant_id)", kIndex},
      {"create /* plain? */ unique index idx_x on orders(restaurant_id)", kIndex},
      {"CREATE INDEX idx_x ON orders(status, NULL)", kIndex},
      {"CREATE INDEX idx_x ON orders(status", kIndex},
      {"CREATE INDEX IF EXISTS idx_x ON orders(status)", kIndex},
      // Plain ones, as the page sends them, pass.
      {"CREATE INDEX IF NOT EXISTS idx_a ON orders(restaurant_id, status);", kPass},
      {"create index idx_b on \"orders\" (\"status\" COLLATE NOCASE DESC, created_at ASC)", kPass},
      {"CREATE INDEX main.idx_c ON orders(table_id)", kPass},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(db_->execute_raw(c.sql, {})), c.expected) << "sql: " << c.sql;
  }
  // Orders are still written, twice and more.
  for (const char* id : {"o2", "o3"}) {
    // id[1] - '0' turns "o2" into order number 2. Both orders share restaurant r1, so a UNIQUE
    // index on restaurant_id would reject the second, and their ids are not valid JSON, so an
    // index over json(id) would fail on either.
    auto written = db_->insert("orders", {{"id", id}, {"restaurantId", "r1"}, {"orderNumber", id[1] - '0'},
                                          {"createdAt", 5}});
    EXPECT_TRUE(written) << written.error().shown();
  }
}

// Every one of these reached every order before: a constant OR branch, a column tied to itself,
// a subquery over the same table under another name, a comment before the WHERE.
TEST_F(RawScreens, AWhereThatDoesNotLimitTheRowsIsRefusedWhateverItsDisguise) {
  // A second order, so that a statement reaching the whole table differs from one that reaches a
  // single row.
  ASSERT_TRUE(db_->insert("orders", {{"id", "o2"}, {"orderNumber", 2}, {"totalAmount", 99}, {"createdAt", 2}}));
  const json before = snapshot();
  // An OR limits no more than its weakest branch, so "1 OR id='x'" limits nothing; an AND needs at
  // least one side that limits, and "(id = ? OR 1) AND (id = ? OR 1)" has none. A column compared
  // with itself, even as id || '' or id - id, brings in nothing from outside the row. A subquery
  // that reads the target table is refused even when it has a narrowing WHERE of its own, and in
  // UPDATE ... FROM a condition on the joined table alone leaves the target unlimited.
  const GuardCase refused[] = {
      {"DELETE FROM orders WHERE 1 OR id='x'", kDelete},
      {"DELETE FROM orders WHERE id=id OR 1", kDelete},
      {"DELETE FROM orders WHERE id = char(39) OR 1", kDelete},
      {"DELETE FROM orders WHERE id IN (SELECT id FROM main.orders)", kDelete},
      {"DELETE FROM orders WHERE id IN (SELECT id FROM orders WHERE 1)", kDelete},
      {"DELETE FROM orders WHERE id IN (SELECT id FROM \"orders\")", kDelete},
      {"DELETE FROM orders WHERE id IN (SELECT id FROM [ORDERS] AS x WHERE x.id = 'o1')", kDelete},
      {"WITH x(id) AS (SELECT id FROM orders) DELETE FROM orders WHERE id IN (SELECT id FROM x)", kDelete},
      {"WITH y AS (SELECT id FROM orders), x AS (SELECT id FROM y) DELETE FROM orders WHERE id IN x", kDelete},
      {"UPDATE orders SET total_amount=0 WHERE 'a'='a' OR id=''", kUpdate},
      {"UPDATE orders SET total_amount=0 /* note */ WHERE 'a'='a' OR id=''", kUpdate},
      {"DELETE FROM orders -- note\n WHERE 1 OR id='x'", kDelete},
      {"DELETE FROM orders WHERE (id = ? OR 1) AND (id = ? OR 1)", kDelete},
      {"DELETE FROM orders WHERE id = 'x' OR (status = 'y' OR 2 > 1)", kDelete},
      {"DELETE FROM orders WHERE NOT (id = id)", kDelete},
      {"DELETE FROM orders WHERE id = id || ''", kDelete},
      {"DELETE FROM orders WHERE orders.id = orders.id", kDelete},
      {"DELETE FROM orders WHERE \"x\" = \"x\"", kDelete},
      {"DELETE FROM orders WHERE id - id = 0", kDelete},
      {"DELETE FROM orders WHERE abs(total_amount) >= 0", kDelete},
      {"DELETE FROM orders WHERE EXISTS (SELECT 1 FROM order_items) OR id = 'x'", kDelete},
      {"DELETE FROM orders WHERE CASE WHEN id = 'x' THEN 1 ELSE 1 END", kDelete},
      {"DELETE FROM orders WHERE id = 'x' OR status", kDelete},
      {"DELETE FROM orders WHERE id BETWEEN id AND 'x' OR 1", kDelete},
      {"DELETE FROM orders AS o WHERE o.id = o.id", kDelete},
      {"UPDATE orders SET total_amount = 0 FROM order_items WHERE order_items.id = 'i1'", kUpdate},
      {"UPDATE orders SET total_amount = 0 FROM order_items WHERE name = 'Tea'", kUpdate},
      {"UPDATE OR REPLACE orders SET id = 'o2' WHERE id = 'o1'", kUpdateOrReplace},
      {"update or replace orders set id = 'o2' where id = ?", kUpdateOrReplace},
      {"WITH x AS (SELECT 1) UPDATE OR REPLACE orders SET id = 'o2' WHERE id = 'o1'", kUpdateOrReplace},
  };
  for (const auto& c : refused) {
    // Two values are passed to each statement although many take none. That works because the
    // refusal comes before the parameter count is compared; otherwise the answer would be a
    // database error.
    EXPECT_EQ(outcome(db_->execute_raw(c.sql, {"o1", "o2"})), c.expected) << "sql: " << c.sql;
  }
  // Nesting deeper than any statement of the page is not judged, and so not run.
  const std::string deep = std::string("DELETE FROM orders WHERE ") + std::string(300, '(') + "id = 'o1'" +
                           std::string(300, ')');
  // Without the parentheses this WHERE names a single order and would pass, so the depth alone
  // causes the refusal. It comes back as the ordinary DELETE message.
  EXPECT_EQ(outcome(db_->execute_raw(deep, {})), kDelete);
  EXPECT_EQ(snapshot(), before);
}

// A bare column in a subquery that has no table of its own with that column can only be the
// outer row's: each of these once reached every order. Whether the subquery's own tables have
// the column is read from the statement alone (a derived table's or WITH table's result names).
TEST_F(RawScreens, ASubqueryWhoseColumnCanOnlyBeTheOuterRowsDoesNotLimitTheRows) {
  ASSERT_TRUE(db_->insert("orders", {{"id", "o2"}, {"orderNumber", 2}, {"totalAmount", 99}, {"createdAt", 2}}));
  const json before = snapshot();
  // SQLite looks a bare name up in the subquery's own tables first and then in the outer
  // statement. In "id = (SELECT id)" there is no inner table, so the condition is id = id for each
  // order. In "SELECT id FROM (SELECT 1 AS x)" the inner table offers only x, with the same
  // effect.
  const GuardCase refused[] = {
      {"DELETE FROM orders WHERE id = (SELECT id)", kDelete},
      {"DELETE FROM orders WHERE id IN (VALUES (id))", kDelete},
      {"DELETE FROM orders WHERE id IN (SELECT id ORDER BY 1)", kDelete},
      {"DELETE FROM orders WHERE id = 'zz' OR id IN (SELECT id)", kDelete},
      {"UPDATE orders SET total_amount = 0 WHERE rowid IN (SELECT rowid)", kUpdate},
      {"DELETE FROM orders WHERE id IN (SELECT \"id\")", kDelete},
      {"DELETE FROM orders WHERE id IN (SELECT 'x' UNION SELECT id)", kDelete},
      {"DELETE FROM orders WHERE id IN (SELECT max(id, ''))", kDelete},
      {"DELETE FROM orders WHERE EXISTS (SELECT 1 WHERE id IS NOT NULL)", kDelete},
      {"DELETE FROM orders WHERE id IN (SELECT id FROM (SELECT 1 AS x))", kDelete},
      {"DELETE FROM orders WHERE id IN (SELECT id FROM (VALUES (1)))", kDelete},
      {"DELETE FROM orders WHERE id IN (SELECT id FROM (SELECT 1 AS x) AS d, (SELECT 2 AS y))", kDelete},
      {"DELETE FROM orders WHERE id IN (WITH w AS (SELECT 1 AS x) SELECT id FROM w)", kDelete},
      {"WITH w(x) AS (SELECT 1) DELETE FROM orders WHERE id IN (SELECT id FROM w)", kDelete},
      {"WITH w AS (SELECT 'o1' AS x) DELETE FROM orders WHERE id IN (SELECT id FROM w)", kDelete},
      {"DELETE FROM orders WHERE id IN (SELECT value FROM json_each('[1]') WHERE status IS NOT NULL)", kDelete},
      {"DELETE FROM orders WHERE id IN (SELECT x FROM (SELECT 1 AS x) WHERE x IN (SELECT id))", kDelete},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(outcome(db_->execute_raw(c.sql, {})), c.expected) << "sql: " << c.sql;
  }
  EXPECT_EQ(snapshot(), before);

  // A subquery whose own tables have the column is from outside: these still pass and run.
  const char* passes[] = {
      "DELETE FROM order_items WHERE order_id IN (SELECT id FROM orders AS o WHERE o.total_amount > 1000)",
      "DELETE FROM orders WHERE id IN (SELECT x FROM (SELECT 'none' AS x))",
      "DELETE FROM orders WHERE id IN (SELECT column1 FROM (VALUES ('none')))",
      "WITH w(x) AS (SELECT 'none') DELETE FROM orders WHERE id IN (SELECT x FROM w)",
      "WITH w AS (SELECT 'none' AS x) DELETE FROM orders WHERE id IN (SELECT x FROM w WHERE x <> '')",
      "DELETE FROM orders WHERE id IN (SELECT value FROM json_each('[\"none\"]'))",
      "DELETE FROM orders WHERE id IN (SELECT 'none' UNION SELECT ?)",
      "DELETE FROM orders WHERE id = (SELECT 'none')",
      "DELETE FROM orders WHERE id IN (SELECT x FROM (SELECT 'none' AS x) WHERE x IN (SELECT x))",
      "DELETE FROM orders WHERE id IN (SELECT order_id FROM order_items WHERE menu_item_id IN (SELECT 'none'))",
      "UPDATE orders SET total_amount = 0 WHERE id IN (SELECT (SELECT id) FROM order_items)",
  };
  for (const char* sql : passes) {
    // The number of values must match exactly, so the one statement with a question mark gets
    // "none" and the others get an empty list.
    const bool has_parameter = std::string_view(sql).find('?') != std::string_view::npos;
    auto answer = db_->execute_raw(sql, has_parameter ? std::vector<json>{"none"} : std::vector<json>{});
    EXPECT_TRUE(answer) << sql << ": " << answer.error().shown();
  }
  // The accepted statements really run but are written to match no row: no id is 'none', and no
  // total is above 1000 when the orders hold 250.5 and 99. In the last one, id belongs to
  // order_items, whose only id is i1 and matches no order.
  EXPECT_EQ(snapshot(), before);
}

// What the page itself sends to change or remove rows (its services, boot and clean-ups), with
// its parameters: every one passes and runs.
TEST_F(RawScreens, EveryWriteThePageSendsStillPassesTheWhereJudge) {
  // Each entry carries as many values as its text has question marks. The entries run in order on
  // one database; for instance, order o1 has been given restaurant r1 by the time the moved
  // statement looks for r1.
  const std::pair<const char*, std::vector<json>> page_writes[] = {
      {"UPDATE tables SET deleted_at = ?, updated_at = ? WHERE id IN (?, ?)", {1, 1, "t1", "t2"}},
      {"UPDATE orders SET status = 'PAID' WHERE id = ? AND status <> 'PAID'", {"o1"}},
      {"UPDATE orders SET status = 'MERGED', parent_order_id = ?, updated_at = ? WHERE id = ?", {"o9", 1, "o1"}},
      {"UPDATE orders SET subtotal = ?, gst_amount = ?, total_amount = ?, updated_at = ? WHERE id = ?",
       {1, 0, 1, 1, "o1"}},
      {"UPDATE order_sequences SET current_value = current_value + 1 WHERE restaurant_id = ? AND business_day = ?",
       {"r1", "d1"}},
      {"UPDATE order_items SET kot_status = ?, updated_at = ? WHERE id = ?", {"READY", 1, "i1"}},
      {"UPDATE order_items SET kot_status = 'READY' WHERE order_id = ?", {"o1"}},
      {"UPDATE orders SET restaurant_id = ? WHERE id IN (?) OR server_id IN (?)", {"r1", "o1", "o1"}},
      {"UPDATE orders SET restaurant_id = ? WHERE (restaurant_id = '' OR restaurant_id IS NULL OR restaurant_id = ?)",
       {"r1", "r0"}},
      {"UPDATE staff SET restaurant_id = ? WHERE (restaurant_id = '' OR restaurant_id IS NULL)", {"r1"}},
      {"WITH moved(id, number) AS (SELECT json_extract(value, '$[0]'), json_extract(value, '$[1]') FROM json_each(?)) "
       "UPDATE orders SET restaurant_id = ?, order_number = moved.number FROM moved WHERE orders.id = moved.id AND "
       "(restaurant_id = '' OR restaurant_id IS NULL OR restaurant_id = ?)",
       {R"([["o1", 7]])", "r1", "r1"}},
      {"DELETE FROM sync_queue WHERE id IN (?, ?)", {"q1", "q2"}},
      {"DELETE FROM sync_queue WHERE synced = 1", {}},
      {"DELETE FROM sync_queue WHERE synced = 1;", {}},
      {"DELETE FROM sync_queue WHERE created_at < ? AND synced = 1", {1}},
      {"DELETE FROM orders WHERE status = 'CANCELLED' AND created_at < ?", {0}},
      {"DELETE FROM order_items WHERE order_id NOT IN (SELECT id FROM orders)", {}},
      // The test kits' clean-up between cases.
      {"DELETE FROM staff WHERE id <> ''", {}},
      {"DELETE FROM customers WHERE rowid >= 0", {}},
  };
  for (const auto& [sql, params] : page_writes) {
    // Only success is asked for, not a number of changed rows, since many of these ids and
    // restaurants do not exist in the seeded data.
    auto answer = db_->execute_raw(sql, params);
    EXPECT_TRUE(answer) << sql << ": " << answer.error().shown();
  }
  // The order started with number 1. Reading 7 proves that the value travelled from the JSON
  // parameter through the WITH table into the right row.
  EXPECT_EQ(*db_->execute_raw("SELECT restaurant_id, order_number FROM orders WHERE id = 'o1'", {}),
            json::parse(R"([{"restaurant_id":"r1","order_number":7}])"));
}

// ---- the page's time limit ----------------------------------------------------------------

constexpr const char* kEndless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM c";

TEST_F(RawScreens, EndlessStatementStopsAtTheLimitAndTheConnectionStaysUsable) {
  // The limit shows up in the error text in seconds, so 300 ms is expected there as 0.3 s.
  db_->set_page_statement_limit_for_test(std::chrono::milliseconds(300));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(db_->execute_raw(kEndless, {})),
            "Database error: the statement ran longer than 0.3 s and was stopped");
  // A generous bound for slow machines; it separates a statement that was stopped from one that
  // ran on.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // A stopped statement inside the page's savepoint leaves the connection able to go on.
  ASSERT_TRUE(db_->execute_raw("SAVEPOINT sp", {}));
  // The results of the two statements after this one are ignored on purpose. What matters is that
  // the count and the insert further down work, whatever state the stop left the savepoint in.
  EXPECT_FALSE(db_->execute_raw(kEndless, {}));
  (void)db_->execute_raw("ROLLBACK TO sp", {});
  (void)db_->execute_raw("RELEASE sp", {});
  // The order from SetUp. This goes through count, not raw SQL, so the other entry points are
  // shown to work after a stop as well.
  EXPECT_EQ(*db_->count("orders", {}), 1);
  ASSERT_TRUE(db_->insert("orders", {{"id", "o3"}, {"orderNumber", 3}, {"createdAt", 3}}));
  // Reads through the query language run under the same limit.
  EXPECT_EQ(*db_->execute_raw("SELECT count(*) AS n FROM orders", {}), json::parse(R"([{"n":2}])"));
}

// A few large rows take SQLite hardly a step each, so only a look at the clock between rows
// keeps building the answer inside the limit.
TEST_F(RawScreens, BuildingALargeAnswerStopsAtTheLimit) {
  // Fifteen rows of 1,000,000 bytes each: few steps for SQLite, but much work to turn into an
  // answer. The expected text is that of the time limit and not that of the size cap.
  db_->set_page_statement_limit_for_test(std::chrono::milliseconds(5));
  EXPECT_EQ(outcome(db_->execute_raw("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 15) "
                                     "SELECT i, zeroblob(1000000) AS b FROM n",
                                     {})),
            "Database error: the statement ran longer than 0.005 s and was stopped");
  EXPECT_EQ(*db_->execute_raw("SELECT count(*) AS n FROM orders", {}), json::parse(R"([{"n":1}])"));
}

TEST_F(RawScreens, TheCloseStopsARunningStatementOnly) {
  auto running = std::async(std::launch::async, [db = db_] { return db->execute_raw(kEndless, {}); });
  // Gives the worker time to get into the statement. A stop sent before it has started would have
  // nothing to act on, as stops do not carry over to later statements.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Makes sure the statement is still running; had it already ended by itself, the check of the
  // stop below would prove nothing.
  ASSERT_EQ(running.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Called while the worker is busy on the connection, so it cannot wait for the connection lock:
  // that wait would last as long as the statement it is meant to end.
  db_->stop_running_page_statements();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // A different text from the time limit's, so the caller can tell a closing program from a
  // statement that was too slow.
  EXPECT_EQ(outcome(running.get()), "Database error: the statement was stopped because the program is closing");
  // Statements started afterwards run as usual, and the close can take the connection.
  EXPECT_EQ(*db_->execute_raw("SELECT 1 AS one", {}), json::parse(R"([{"one":1}])"));
  // The close needs the connection for itself, which works only because the stopped statement has
  // given it back.
  EXPECT_TRUE(db_->optimize_and_checkpoint());
}

}  // namespace
}  // namespace tamrix::core
