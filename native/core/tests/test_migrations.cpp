// Column migrations and data repairs, run on files in the shapes older releases left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>
#include <string>
#include <vector>

#include "core/database.h"
#include "core/migrations.h"
#include "core/schema.h"
#include "core/sqlite_handle.h"
#include "test_support.h"

namespace tamrix::core {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using testing::TempDir;

class Migrations : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_connection(dir_.path() / "tamrix.db");
    ASSERT_TRUE(opened.ok());
    conn_ = std::move(*opened);
    ASSERT_TRUE(exec_batch(db(), PRAGMA_BLOCK).ok());
  }
  sqlite3* db() { return conn_.get(); }

  void exec(const std::string& sql) {
    auto done = exec_batch(db(), sql);
    ASSERT_TRUE(done.ok()) << done.error().shown() << "\n" << sql;
  }
  json rows(const std::string& sql) {
    auto stmt = prepare(db(), sql);
    EXPECT_TRUE(stmt.ok()) << sql;
    if (!stmt) return nullptr;
    auto result = collect_rows(db(), stmt->get());
    EXPECT_TRUE(result.ok()) << sql;
    return result ? *result : json(nullptr);
  }
  std::vector<std::string> texts(const std::string& sql) {
    auto stmt = prepare(db(), sql);
    EXPECT_TRUE(stmt.ok()) << sql;
    if (!stmt) return {};
    return collect_text_rows(stmt->get());
  }
  std::vector<std::string> columns_of(const std::string& table) {
    return texts("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
  }
  json snapshot() {
    json all = json::object();
    all["master"] = rows("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name");
    for (const auto& table : texts("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
      all[table] = rows("SELECT rowid AS _rowid, * FROM \"" + table + "\" ORDER BY rowid");
    }
    return all;
  }
  // A second run must find nothing to do: no row changed, no object added or altered.
  void expect_second_run_changes_nothing() {
    const json before = snapshot();
    const auto changes = sqlite3_total_changes64(db());
    run_migrations(db());
    EXPECT_EQ(sqlite3_total_changes64(db()), changes);
    EXPECT_EQ(snapshot(), before);
  }

  TempDir dir_;
  Connection conn_;
};

TEST(MigrationTables, HoldTheRowsInOrder) {
  EXPECT_EQ(MIGRATION_COLUMNS.front().table, "categories");
  EXPECT_EQ(MIGRATION_COLUMNS[32].column, "order_id");  // the last row before the daily_seq back-fill
  EXPECT_EQ(MIGRATION_COLUMNS[33].column, "section_id");
  EXPECT_EQ(MIGRATION_COLUMNS.back().column, "closed_by");
  for (const auto& row : MIGRATION_COLUMNS) {
    for (std::string_view part : {row.table, row.column}) {
      EXPECT_EQ(part.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos) << part;
    }
  }
  for (std::string_view index : MIGRATION_INDEXES) {
    EXPECT_EQ(index.substr(0, 27), "CREATE INDEX IF NOT EXISTS ");
    EXPECT_EQ(index.back(), ';');
  }
}

TEST_F(Migrations, FreshSchemaGainsOnlyTheLaterOrderColumnsAndAllIndexes) {
  exec(std::string(SCHEMA_V12));
  json before = json::object();
  for (const auto& table : texts("SELECT name FROM sqlite_master WHERE type = 'table'")) before[table] = columns_of(table);

  run_migrations(db());

  for (auto& [table, columns] : before.items()) {
    auto expected = columns.get<std::vector<std::string>>();
    if (table == "orders") {
      expected.push_back("gst_mode");
      expected.push_back("crm_settled");
      expected.push_back("origin_terminal");
      for (const char* settle : {"settle_id", "settled_by", "duplicate_of", "closed_by"}) expected.push_back(settle);
    }
    EXPECT_EQ(columns_of(table), expected) << table;
  }
  EXPECT_EQ(rows("SELECT type, dflt_value FROM pragma_table_info('orders') WHERE name IN ('gst_mode', 'crm_settled') "
                 "ORDER BY cid"),
            json::parse(R"([{"type":"TEXT","dflt_value":null},{"type":"INTEGER","dflt_value":"0"}])"));

  // 28 from the script, 42 new from the migration list, and the unique partial index.
  EXPECT_EQ(rows("SELECT count(*) AS n FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
            json::parse(R"([{"n":71}])"));
  for (std::string_view statement : MIGRATION_INDEXES) {
    const std::string name(statement.substr(27, statement.find(' ', 27) - 27));
    EXPECT_EQ(texts("SELECT name FROM sqlite_master WHERE type = 'index' AND name = '" + name + "'").size(), 1u)
        << name;
  }
  EXPECT_EQ(rows("SELECT \"unique\", partial FROM pragma_index_list('orders') WHERE name = 'idx_orders_number_unique'"),
            json::parse(R"([{"unique":1,"partial":1}])"));
  expect_second_run_changes_nothing();
}

TEST_F(Migrations, BackfillsDailySequenceAndTurnsOpenIntoActive) {
  exec(std::string(SCHEMA_V12));
  exec("INSERT INTO orders (id, restaurant_id, order_number, daily_seq, status, created_at) VALUES "
       "('full', 'r1', 2501010000042, NULL, 'OPEN', 1),"
       "('small', 'r1', 100000, NULL, 'OPEN', 2),"
       "('kept', 'r1', 2501010000077, 5, 'BILLED', 3),"
       "('next', 'r1', 100001, NULL, 'ACTIVE', 4)");
  run_migrations(db());
  EXPECT_EQ(rows("SELECT id, daily_seq, status FROM orders ORDER BY created_at"), json::parse(R"([
    {"id":"full","daily_seq":42,"status":"ACTIVE"},
    {"id":"small","daily_seq":null,"status":"ACTIVE"},
    {"id":"kept","daily_seq":5,"status":"BILLED"},
    {"id":"next","daily_seq":1,"status":"ACTIVE"}])"));
  expect_second_run_changes_nothing();
}

// An early release's file, opened again after a restore (no schema script): orders without the
// later columns and with clashing live numbers, a sync queue without restaurant_id.
class LegacyFile : public Migrations {
 protected:
  void SetUp() override {
    Migrations::SetUp();
    exec("CREATE TABLE orders (id TEXT PRIMARY KEY, restaurant_id TEXT, table_id TEXT, "
         "order_number INTEGER NOT NULL, token_number TEXT, status TEXT DEFAULT 'ACTIVE', total_amount REAL DEFAULT 0, "
         "created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL DEFAULT 0, deleted_at INTEGER)");
    exec("CREATE TABLE sync_queue (id TEXT PRIMARY KEY, entity_type TEXT NOT NULL, entity_id TEXT NOT NULL, "
         "operation TEXT NOT NULL, payload TEXT NOT NULL, created_at INTEGER NOT NULL, synced INTEGER DEFAULT 0)");
  }
};

TEST_F(LegacyFile, AddsMissingColumnsAndTheRestoredFileTables) {
  run_migrations(db());
  EXPECT_EQ(columns_of("orders"),
            (std::vector<std::string>{"id", "restaurant_id", "table_id", "order_number", "token_number", "status",
                                      "total_amount", "created_at", "updated_at", "deleted_at", "server_id",
                                      "section_name", "consumption_applied", "daily_seq", "split_cash_amount",
                                      "split_upi_amount", "gst_mode", "crm_settled", "origin_terminal", "settle_id",
                                      "settled_by", "duplicate_of", "closed_by"}));
  EXPECT_EQ(rows("SELECT \"notnull\", dflt_value FROM pragma_table_info('sync_queue') WHERE name = 'restaurant_id'"),
            json::parse(R"([{"notnull":1,"dflt_value":"''"}])"));
  EXPECT_EQ(columns_of("order_sequences"), (std::vector<std::string>{"restaurant_id", "business_day", "current_value"}));
  EXPECT_EQ(columns_of("expenses").size(), 8u);
  EXPECT_EQ(columns_of("unbilled_line_notices"),
            (std::vector<std::string>{"id", "restaurant_id", "line_id", "order_id", "quantity", "printed_quantity",
                                      "created_at", "billed_at"}));
  EXPECT_EQ(texts("SELECT name FROM sqlite_master WHERE name IN ('idx_expenses_rest_date', 'idx_orders_customer_id', "
                  "'idx_orders_consumption_applied', 'idx_sync_queue_restaurant') ORDER BY name"),
            // orders has no customer_id here, so that one index is skipped and the rest are made.
            (std::vector<std::string>{"idx_expenses_rest_date", "idx_orders_consumption_applied",
                                      "idx_sync_queue_restaurant"}));
  // Tables the file lacks stay missing until the schema script runs at the next start.
  EXPECT_TRUE(texts("SELECT name FROM sqlite_master WHERE name = 'menu_items'").empty());
  expect_second_run_changes_nothing();
}

// The hub's notes of a file from before billed notes were kept: they gain the mark, unbilled.
TEST_F(LegacyFile, HubNotesGainTheirBilledMark) {
  exec("CREATE TABLE unbilled_line_notices (id TEXT PRIMARY KEY,restaurant_id TEXT NOT NULL DEFAULT '',line_id TEXT NOT "
       "NULL,order_id TEXT NOT NULL,quantity REAL NOT NULL,printed_quantity REAL NOT NULL DEFAULT 0,created_at INTEGER NOT "
       "NULL); INSERT INTO unbilled_line_notices VALUES ('n', 'r1', 'l', 'o', 1, 0, 5);");
  run_migrations(db());
  EXPECT_EQ(rows("SELECT id, billed_at FROM unbilled_line_notices"), json::parse(R"([{"id":"n","billed_at":null}])"));
}

TEST_F(LegacyFile, RenumbersDuplicateLiveOrdersAndMakesTheIndexUnique) {
  // Candidates of the ids below: djb2 mod 10^9 above 98,000,000,000.
  constexpr std::int64_t kAbc = 98'193'485'963;
  constexpr std::int64_t kZeta = 98'090'971'833;
  constexpr std::int64_t kN2 = 98'005'863'589;
  constexpr std::int64_t kEmpty = 98'000'005'381;
  exec("INSERT INTO orders (id, restaurant_id, order_number, token_number, created_at, deleted_at, status) VALUES "
       // Three live orders share r1's number 2501010000042; alpha and zeta tie on time, alpha wins on id.
       "('abc', 'r1', 2501010000042, 'T3', 200, NULL, 'OPEN'),"
       "('zeta', 'r1', 2501010000042, 'T2', 100, NULL, 'OPEN'),"
       "('alpha', 'r1', 2501010000042, 'T1', 100, NULL, 'OPEN'),"
       // A soft-deleted order with the same number takes no part.
       "('gone', 'r1', 2501010000042, 'T9', 50, 999, 'CANCELLED'),"
       // zeta's candidate is held by a live order, so zeta takes the next number; abc's candidate
       // is held only by a deleted order, which does not block it.
       "('holder', 'r1', " + std::to_string(kZeta) + ", NULL, 300, NULL, 'ACTIVE'),"
       "('ghost', 'r1', " + std::to_string(kAbc) + ", NULL, 300, 999, 'ACTIVE'),"
       // The same number in another restaurant is no clash.
       "('other', 'r2', 2501010000042, NULL, 10, NULL, 'ACTIVE'),"
       // A NULL-restaurant group also takes in the empty restaurant's orders, probed with ''; the
       // empty id has a candidate of its own.
       "('n1', NULL, 7, NULL, 10, NULL, 'ACTIVE'),"
       "('n2', NULL, 7, NULL, 20, NULL, 'ACTIVE'),"
       "('', '', 7, NULL, 30, NULL, 'ACTIVE')");
  run_migrations(db());
  EXPECT_EQ(rows("SELECT id, order_number, token_number, daily_seq, status FROM orders ORDER BY id"),
            json::parse(R"([
    {"id":"","order_number":)" + std::to_string(kEmpty) + R"(,"token_number":null,"daily_seq":null,"status":"ACTIVE"},
    {"id":"abc","order_number":)" + std::to_string(kAbc) + R"(,"token_number":"T3","daily_seq":42,"status":"ACTIVE"},
    {"id":"alpha","order_number":2501010000042,"token_number":"T1","daily_seq":42,"status":"ACTIVE"},
    {"id":"ghost","order_number":)" + std::to_string(kAbc) + R"(,"token_number":null,"daily_seq":85963,"status":"ACTIVE"},
    {"id":"gone","order_number":2501010000042,"token_number":"T9","daily_seq":42,"status":"CANCELLED"},
    {"id":"holder","order_number":)" + std::to_string(kZeta) + R"(,"token_number":null,"daily_seq":71833,"status":"ACTIVE"},
    {"id":"n1","order_number":7,"token_number":null,"daily_seq":null,"status":"ACTIVE"},
    {"id":"n2","order_number":)" + std::to_string(kN2) + R"(,"token_number":null,"daily_seq":null,"status":"ACTIVE"},
    {"id":"other","order_number":2501010000042,"token_number":null,"daily_seq":42,"status":"ACTIVE"},
    {"id":"zeta","order_number":)" + std::to_string(kZeta + 1) + R"(,"token_number":"T2","daily_seq":42,"status":"ACTIVE"}
  ])"));

  // The repair leaves daily_seq alone, so the next start back-fills it for the renumbered orders
  // that had none (their new numbers are above 100000); after that nothing changes any more.
  run_migrations(db());
  EXPECT_EQ(rows("SELECT id, daily_seq FROM orders WHERE id IN ('n2', '') ORDER BY id"),
            json::parse(R"([{"id":"","daily_seq":5381},{"id":"n2","daily_seq":63589}])"));
  expect_second_run_changes_nothing();

  EXPECT_EQ(rows("SELECT \"unique\", partial FROM pragma_index_list('orders') WHERE name = 'idx_orders_number_unique'"),
            json::parse(R"([{"unique":1,"partial":1}])"));
  auto clash = exec_batch(db(), "INSERT INTO orders (id, restaurant_id, order_number, created_at) VALUES ('x', 'r1', 2501010000042, 1)");
  ASSERT_FALSE(clash.ok());
  EXPECT_NE(clash.error().shown().find("UNIQUE constraint failed"), std::string::npos);
  exec("INSERT INTO orders (id, restaurant_id, order_number, created_at, deleted_at) VALUES ('y', 'r1', 2501010000042, 1, 5)");
}

TEST_F(LegacyFile, WithoutRepairTheUniqueIndexIsNotForced) {
  // Ids that cannot be read as text cannot be renumbered: the duplicates stay and so does the start.
  exec("INSERT INTO orders (id, restaurant_id, order_number, created_at) VALUES (NULL, 'r1', 9, 1), (NULL, 'r1', 9, 2)");
  run_migrations(db());
  EXPECT_EQ(rows("SELECT order_number FROM orders"), json::parse(R"([{"order_number":9},{"order_number":9}])"));
  EXPECT_TRUE(texts("SELECT name FROM sqlite_master WHERE name = 'idx_orders_number_unique'").empty());
  EXPECT_EQ(columns_of("order_sequences").size(), 3u);  // the later steps still ran
}

TEST_F(LegacyFile, CollapsesPendingSyncRowsWithoutLosingChanges) {
  exec(R"(INSERT INTO sync_queue (id, entity_type, entity_id, operation, payload, created_at, synced) VALUES
    ('o-old', 'orders', 'o1', 'UPDATE', '{"status":"BILLED"}', 1, 1),
    ('o1', 'orders', 'o1', 'CREATE', '{"id":"o1","total":10.5,"covers":2,"status":"ACTIVE"}', 2, 0),
    ('o2', 'orders', 'o1', 'UPDATE', '{"total":12.0}', 3, 0),
    ('o3', 'orders', 'o1', 'UPDATE', '{"notes":{"a":1}}', 4, 0),
    ('o4', 'orders', 'o1', 'UPDATE', '{"status":"BILLED","notes":{"b":2}}', 5, 0),
    ('o5', 'orders', 'o1', 'UPDATE', '{"covers":3}', 6, 0),
    ('c1', 'customers', 'cu1', 'UPDATE', '{"name":"A"}', 7, 0),
    ('c2', 'customers', 'cu1', 'UPDATE', '{"name":"B"}', 8, 0),
    ('c3', 'customers', 'cu1', 'UPDATE', '{"name":"C"}', 9, 0),
    ('i1', 'order_items', 'it1', 'UPDATE', '{"quantity":2}', 10, 0),
    ('i2', 'order_items', 'it1', 'DELETE', '{ "id" : "it1" }', 11, 0),
    ('j1', 'order_items', 'it2', 'DELETE', '{"id":"it2"}', 12, 0),
    ('j2', 'order_items', 'it2', 'CREATE', '{"id":"it2","quantity":1}', 13, 0),
    ('j3', 'order_items', 'it2', 'UPDATE', '{"quantity":4}', 14, 0),
    ('u1', 'order_items', 'it3', 'UPDATE', '{"price":5}', 15, 0),
    ('u2', 'order_items', 'it3', 'UPDATE', '{"upd', 16, 0),
    ('k1', 'tables', 't1', 'UPDATE', '{"status":"OCCUPIED"}', 17, 0),
    ('k2', 'tables', 't1', 'UPSERT', '{"status":"EMPTY"}', 18, 0),
    ('s1', 'staff', 's1', 'UPDATE', '{ "name" : "only" }', 19, 0),
    ('p1', 'orders', 'o2', 'UPDATE', '{"status":"PAID"}', 20, 0),
    ('p2', 'orders', 'o2', 'CREATE', '{"id":"o2"}', 21, 0))");
  run_migrations(db());
  EXPECT_EQ(rows("SELECT id, entity_id, operation, payload, synced FROM sync_queue ORDER BY rowid"), json::parse(R"([
    {"id":"o-old","entity_id":"o1","operation":"UPDATE","payload":"{\"status\":\"BILLED\"}","synced":1},
    {"id":"o5","entity_id":"o1","operation":"CREATE",
     "payload":"{\"covers\":3,\"id\":\"o1\",\"notes\":{\"b\":2},\"status\":\"BILLED\",\"total\":12.0}","synced":0},
    {"id":"c1","entity_id":"cu1","operation":"UPDATE","payload":"{\"name\":\"A\"}","synced":0},
    {"id":"c2","entity_id":"cu1","operation":"UPDATE","payload":"{\"name\":\"B\"}","synced":0},
    {"id":"c3","entity_id":"cu1","operation":"UPDATE","payload":"{\"name\":\"C\"}","synced":0},
    {"id":"i2","entity_id":"it1","operation":"DELETE","payload":"{ \"id\" : \"it1\" }","synced":0},
    {"id":"j3","entity_id":"it2","operation":"CREATE","payload":"{\"id\":\"it2\",\"quantity\":4}","synced":0},
    {"id":"u1","entity_id":"it3","operation":"UPDATE","payload":"{\"price\":5}","synced":0},
    {"id":"u2","entity_id":"it3","operation":"UPDATE","payload":"{\"upd","synced":0},
    {"id":"k1","entity_id":"t1","operation":"UPDATE","payload":"{\"status\":\"OCCUPIED\"}","synced":0},
    {"id":"k2","entity_id":"t1","operation":"UPSERT","payload":"{\"status\":\"EMPTY\"}","synced":0},
    {"id":"s1","entity_id":"s1","operation":"UPDATE","payload":"{ \"name\" : \"only\" }","synced":0},
    {"id":"p2","entity_id":"o2","operation":"CREATE","payload":"{\"id\":\"o2\",\"status\":\"PAID\"}","synced":0}
  ])"));
  // Kept rows keep their other columns; the merged row keeps its own time and gains the default restaurant.
  EXPECT_EQ(rows("SELECT created_at, restaurant_id FROM sync_queue WHERE id = 'o5'"),
            json::parse(R"([{"created_at":6,"restaurant_id":""}])"));
  expect_second_run_changes_nothing();
}

// Each entity's collapse once made a transaction of its own, with a disk flush each: 50,000
// entities after a long offline spell held the start for 19 s to 109 s. They are collapsed in a
// few transactions, and every entity still ends with one row carrying its net change.
TEST_F(LegacyFile, CollapsesAManyEntityBacklogInAFewTransactions) {
  constexpr int kEntities = 6000;
  int commits = 0;
  sqlite3_commit_hook(
      db(), [](void* count) { return ++*static_cast<int*>(count), 0; }, &commits);
  const auto commits_of_a_run = [&] {
    commits = 0;
    run_migrations(db());
    return commits;
  };
  (void)commits_of_a_run();
  const int with_nothing_to_collapse = commits_of_a_run();
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kEntities) +
       ") INSERT INTO sync_queue (id, entity_type, entity_id, operation, payload, created_at, synced) "
       "SELECT 'a' || i, 'orders', 'o' || i, 'CREATE', '{\"id\":\"o' || i || '\",\"total\":1}', i, 0 FROM n "
       "UNION ALL SELECT 'b' || i, 'orders', 'o' || i, 'UPDATE', '{\"total\":' || i || '}', i, 0 FROM n");
  const int with_backlog = commits_of_a_run();
  sqlite3_commit_hook(db(), nullptr, nullptr);
  EXPECT_LE(with_backlog - with_nothing_to_collapse, 5) << "one transaction per entity";
  EXPECT_EQ(rows("SELECT count(*) AS n, count(DISTINCT entity_id) AS e FROM sync_queue WHERE synced = 0"),
            json::parse(R"([{"n":6000,"e":6000}])"));
  EXPECT_EQ(rows("SELECT id, operation, payload FROM sync_queue WHERE entity_id = 'o777'"),
            json::parse(R"([{"id":"b777","operation":"CREATE","payload":"{\"id\":\"o777\",\"total\":777}"}])"));
}

// A pending payload of 100,000 nested brackets once crashed every start (merging copies a
// payload level by level on the stack). Its rows are left as they are and the log says why;
// every other entity's rows are still merged, and the program starts.
TEST(PendingSyncRows, APayloadNestedTooDeepIsLeftAsItIsAndTheStartGoesOn) {
  TempDir dir;
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  {
    auto created = Database::create(dir.path());
    ASSERT_TRUE(created.ok()) << created.error().shown();
    auto lock = (*created)->lock_connection();
    ASSERT_TRUE(lock.ok());
    for (const auto& [id, entity, operation, payload] :
         std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
             {"d1", "o1", "UPDATE", R"({"status":"BILLED"})"},
             {"d2", "o1", "DELETE", deep},
             {"n1", "o2", "UPDATE", R"({"status":"ACTIVE"})"},
             {"n2", "o2", "UPDATE", R"({"total":5})"}}) {
      auto stmt = prepare(lock->get(),
                          "INSERT INTO sync_queue (id, entity_type, entity_id, operation, payload, created_at, synced) "
                          "VALUES (?, 'orders', ?, ?, ?, 1, 0)");
      ASSERT_TRUE(stmt.ok());
      ASSERT_TRUE(bind_all(lock->get(), stmt->get(), {SqlValue(id), SqlValue(entity), SqlValue(operation), SqlValue(payload)}).ok());
      ASSERT_TRUE(run_to_completion(lock->get(), stmt->get()).ok());
    }
  }
  for (int start = 0; start < 2; ++start) {
    auto reopened = Database::create(dir.path());
    ASSERT_TRUE(reopened.ok()) << reopened.error().shown();
    auto rows = (*reopened)->execute_raw("SELECT id, length(payload) AS n FROM sync_queue ORDER BY rowid", {});
    ASSERT_TRUE(rows.ok()) << rows.error().shown();
    EXPECT_EQ(*rows, json::parse(R"([{"id":"d1","n":19},{"id":"d2","n":200000},{"id":"n2","n":29}])"));
    const auto notes = (*reopened)->held_notes_for_test();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("nesting deeper than 128 levels"), std::string::npos) << notes[0];
  }
}

TEST_F(Migrations, SurvivesAFileWithoutAnyTables) {
  run_migrations(db());
  EXPECT_EQ(texts("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"expenses", "order_sequences", "unbilled_line_notices"}));
  expect_second_run_changes_nothing();
}

}  // namespace
}  // namespace tamrix::core
