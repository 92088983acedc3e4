/*
 * Checks inserts, updates, deletes and batches against a real SQLite database, opened in a fresh
 * temporary folder for each fixture test. A test writes through Database and then reads the rows
 * back with plain SQL, so the answer given to the caller and the stored row are compared
 * separately. The fixture's helpers hold the connection lock for their own work and give it back
 * before the next Database call. Many tests end by checking that no transaction is left open,
 * since a leftover savepoint would keep later writes uncommitted. Decoding of batch operations and
 * the order number hash are checked without SQL.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/database.h"
#include "core/sqlite_handle.h"
#include "core/write.h"
#include "test_support.h"

namespace tamrix::core {
namespace {

using json = nlohmann::json;
using testing::TempDir;

// Wall clock in milliseconds since the Unix epoch, the same unit as deleted_at, so the delete test
// can bracket a stored time between two readings.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Smallest order that inserts cleanly: without createdAt the insert fails on a NOT NULL column.
// The updatedAt of 7 is a marker no clock would produce, so the delete test can tell that a soft
// delete left it alone.
json order(const std::string& id, const std::string& restaurant, std::int64_t number) {
  return {{"id", id}, {"restaurantId", restaurant}, {"orderNumber", number}, {"createdAt", 1000}, {"updatedAt", 7}};
}

// Gives each test its own database. Rows, cached columns and order numbers therefore never carry
// over from one test to the next, and tests may rely on exact rowids and counts.
class WriteTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so tests can use db_ without checking it.
  // The index covers live rows only: two live orders of one restaurant cannot share a number,
  // while a soft-deleted order gives its number free.
  void SetUp() override {
    auto created = Database::create(dir_ / "tamrix-desktop-app");
    ASSERT_TRUE(created.ok()) << created.error().shown();
    db_ = *created;
    // The live-number index normally comes with the migrations; made here as well so these
    // tests do not depend on them.
    run_sql("CREATE UNIQUE INDEX IF NOT EXISTS idx_orders_number_unique ON orders(restaurant_id, order_number) "
            "WHERE deleted_at IS NULL");
  }

  // Runs raw SQL past the Database write methods, for set-up and for savepoints a caller would
  // open. A failed ASSERT returns from this helper only; the calling test is marked failed but
  // goes on.
  void run_sql(std::string_view sql) {
    auto conn = db_->lock_connection();
    ASSERT_TRUE(conn.ok());
    auto done = exec_batch(conn->get(), sql);
    ASSERT_TRUE(done.ok()) << done.error().shown();
  }

  // Answers an array with one object per row, keyed by column name, after binding params to the
  // question marks in order. It checks with EXPECT because gtest's ASSERT macros need a function
  // that returns void.
  json rows(std::string_view sql, const std::vector<SqlValue>& params = {}) {
    auto conn = db_->lock_connection();
    EXPECT_TRUE(conn.ok());
    auto stmt = prepare(conn->get(), sql);
    EXPECT_TRUE(stmt.ok()) << stmt.error().shown();
    EXPECT_TRUE(bind_all(conn->get(), stmt->get(), params).ok());
    auto result = collect_rows(conn->get(), stmt->get());
    EXPECT_TRUE(result.ok());
    return *result;
  }

  // SQLite switches autocommit off from BEGIN or an outermost SAVEPOINT until the transaction
  // ends, so 0 means that something is still open on the connection.
  bool in_transaction() {
    auto conn = db_->lock_connection();
    return sqlite3_get_autocommit(conn->get()) == 0;
  }

  // The write statements that reach SQLite while `work` runs (column reads left out).
  template <class Work>
  std::vector<std::string> statements_during(Work&& work) {
    // The trace callback writes into this vector through a raw pointer, so the trace has to be
    // removed again before the function returns it.
    std::vector<std::string> seen;
    {
      // The inner block gives the lock back before work runs, because work calls Database methods
      // that need the same connection.
      auto conn = db_->lock_connection();
      sqlite3_trace_v2(
          conn->get(), SQLITE_TRACE_STMT,
          [](unsigned, void* ctx, void*, void* text) {
            // For this event SQLite passes the SQL text with its question marks unexpanded, which
            // lets tests compare statements without the bound values. Text starting with two
            // dashes is the comment SQLite sends when a trigger program runs, not a statement of
            // its own.
            std::string sql = static_cast<const char*>(text);
            if (sql.rfind("--", 0) != 0 && sql.find("table_info") == std::string::npos) {
              static_cast<std::vector<std::string>*>(ctx)->push_back(sql);
            }
            return 0;
          },
          &seen);
    }
    work();
    // The lock is taken anew to switch the trace off. If it stayed on, the next statement on this
    // connection would push into a vector that may no longer exist.
    auto conn = db_->lock_connection();
    sqlite3_trace_v2(conn->get(), 0, nullptr, nullptr);
    return seen;
  }

  // Members are destroyed in reverse order, so db_ lets go of the database before dir_ removes the
  // folder underneath it. Swapping the two would delete files that are still open.
  TempDir dir_;
  std::shared_ptr<Database> db_;
};

// ---- Insert -------------------------------------------------------------------------------------

TEST_F(WriteTest, InsertBuildsUpsertPlainOrDoNothingStatements) {
  struct Case {
    const char* name;
    std::string table;
    json data;
    std::string statement;
    json answer;  // null: only the id rule is checked
  };
  const std::vector<Case> cases = {
      {"id and columns upsert; unknown members kept in the answer", "categories",
       {{"id", "c1"}, {"name", "Soups"}, {"extra", 1}},
       "INSERT INTO categories (id,name) VALUES (?,?) ON CONFLICT(id) DO UPDATE SET name = excluded.name",
       {{"extra", 1}, {"id", "c1"}, {"name", "Soups"}}},
      {"id alone does nothing on conflict", "customers", {{"id", "k1"}},
       "INSERT INTO customers (id) VALUES (?) ON CONFLICT(id) DO NOTHING", {{"id", "k1"}}},
      {"camelCase and snake_case twins both name the column, camelCase first", "categories",
       {{"id", "c2"}, {"name", "Tea"}, {"restaurantId", "r1"}, {"restaurant_id", "r2"}, {"tableName", "categories"}},
       "INSERT INTO categories (id,name,restaurant_id,restaurant_id) VALUES (?,?,?,?) ON CONFLICT(id) DO UPDATE SET "
       "name = excluded.name,restaurant_id = excluded.restaurant_id,restaurant_id = excluded.restaurant_id",
       {{"id", "c2"}, {"name", "Tea"}, {"restaurantId", "r1"}, {"restaurant_id", "r2"}, {"tableName", "categories"}}},
      {"no id is a plain insert", "categories", {{"name", "Drinks"}}, "INSERT INTO categories (name) VALUES (?)",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Placeholder value, since the lambda can only assign to a result that already exists.
    DbResult<json> answer = json();
    const auto seen = statements_during([&] { answer = db_->insert(c.table, c.data); });
    ASSERT_TRUE(answer.ok()) << answer.error().shown();
    // Other write statements may run around the insert, for instance to store a generated id, so
    // the first INSERT is picked out instead of comparing the whole list.
    const auto insert = std::find_if(seen.begin(), seen.end(), [](const std::string& sql) { return sql.rfind("INSERT", 0) == 0; });
    ASSERT_NE(insert, seen.end());
    EXPECT_EQ(*insert, c.statement);
    if (!c.answer.is_null()) {
      EXPECT_EQ(*answer, c.answer);
    }
  }
  // The twins: the camelCase member's value is the one stored.
  EXPECT_EQ(rows("SELECT restaurant_id FROM categories WHERE id = 'c2'")[0]["restaurant_id"], "r1");
}

// The second insert changes the name and must leave the phone as it was; the third sends only the
// id and must change nothing. A replace of the whole row would lose the phone.
TEST_F(WriteTest, InsertOverExistingIdWritesOnlyThePresentColumns) {
  ASSERT_TRUE(db_->insert("customers", {{"id", "k1"}, {"name", "Asha"}, {"phone", "98450"}}).ok());
  ASSERT_TRUE(db_->insert("customers", {{"id", "k1"}, {"name", "Asha R"}}).ok());
  ASSERT_TRUE(db_->insert("customers", {{"id", "k1"}}).ok());
  EXPECT_EQ(rows("SELECT id, name, phone FROM customers"),
            json::parse(R"([{"id":"k1","name":"Asha R","phone":"98450"}])"));
}

// SQLite checks NOT NULL before it looks at ON CONFLICT(id), so an id-only insert with DO NOTHING
// would fail on the missing name even though the row exists. The existing row has to be recognised
// in another way, and only a missing row may lead to the constraint error.
TEST_F(WriteTest, IdAloneLeavesAnExistingRowWithRequiredColumnsUntouched) {
  // categories.name and orders.order_number are NOT NULL without a default.
  ASSERT_TRUE(db_->insert("categories", {{"id", "c1"}, {"name", "Soups"}, {"sortOrder", 3}}).ok());
  ASSERT_TRUE(db_->insert("orders", order("o1", "r1", 7)).ok());
  // Whole-row snapshots, so a change to any column shows up, not just to those the cases name.
  const json before = rows("SELECT * FROM categories");
  const json orders_before = rows("SELECT * FROM orders");
  struct Case {
    std::string table;
    json data;
    std::string error;  // empty: answers the data unchanged
  };
  // The member called unknown has no column, so that case counts as id alone too and still gets
  // its data back unchanged.
  const std::vector<Case> cases = {
      {"categories", {{"id", "c1"}}, ""},
      {"categories", {{"id", "c1"}, {"unknown", 1}}, ""},
      {"orders", {{"id", "o1"}}, ""},
      // A missing row gets the insert and its own error.
      {"categories", {{"id", "c2"}}, "Database error: NOT NULL constraint failed: categories.name"},
      {"orders", {{"id", "o2"}}, "Database error: NOT NULL constraint failed: orders.order_number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table + " " + c.data.dump());
    auto answer = db_->insert(c.table, c.data);
    if (c.error.empty()) {
      ASSERT_TRUE(answer.ok()) << answer.error().shown();
      EXPECT_EQ(*answer, c.data);
    } else {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error().shown(), c.error);
    }
  }
  // The same inside a batch.
  ASSERT_TRUE(db_->batch({{"insert", "categories", nullptr, {{"id", "c1"}}}}).ok());
  EXPECT_EQ(rows("SELECT * FROM categories"), before);
  EXPECT_EQ(rows("SELECT * FROM orders"), orders_before);
  EXPECT_FALSE(in_transaction());
}

TEST_F(WriteTest, InsertWithoutIdAnswersTheRowidAndStoresItAsTheId) {
  ASSERT_TRUE(db_->insert("categories", {{"id", "c1"}, {"name", "Soups"}}).ok());
  // A missing id and an explicit null must behave alike. Row c1 holds rowid 1, so Drinks is
  // answered with the id 2 and Desserts with 3, both as text.
  for (const json& data : {json{{"name", "Drinks"}}, json{{"id", nullptr}, {"name", "Desserts"}}}) {
    auto answer = db_->insert("categories", data);
    ASSERT_TRUE(answer.ok()) << answer.error().shown();
    const std::string id = (*answer)["id"].get<std::string>();
    const json stored = rows("SELECT rowid AS r, id, name FROM categories WHERE id = ?", {SqlValue(id)});
    ASSERT_EQ(stored.size(), 1u) << "row not found by the answered id " << id;
    // The id column holds the rowid's decimal text; if only the answer carried it, the lookup
    // above would find no row.
    EXPECT_EQ(std::to_string(stored[0]["r"].get<std::int64_t>()), id);
    EXPECT_EQ(stored[0]["name"], data["name"]);
    // The caller can go on using that id.
    ASSERT_TRUE(db_->update("categories", id, {{"sortOrder", 9}}).ok());
    EXPECT_EQ(rows("SELECT sort_order FROM categories WHERE id = ?", {SqlValue(id)})[0]["sort_order"], 9);
  }
  EXPECT_FALSE(in_transaction());
}

TEST_F(WriteTest, InsertWithoutIdTakesTheNextFreeIdWhenTheRowidTextIsTaken) {
  // The next rowids are 2 and 3, whose texts already belong to other rows: each id-less insert
  // gets the next free number instead of failing again and again.
  ASSERT_TRUE(db_->insert("categories", {{"id", "2"}, {"name", "Taken"}}).ok());
  ASSERT_TRUE(db_->insert("categories", {{"id", "4"}, {"name", "Also taken"}}).ok());
  std::vector<std::string> ids;
  for (const char* name : {"First", "Second", "Third"}) {
    auto answer = db_->insert("categories", {{"name", name}});
    ASSERT_TRUE(answer.ok()) << answer.error().shown();
    ids.push_back((*answer)["id"].get<std::string>());
    EXPECT_EQ(rows("SELECT name FROM categories WHERE id = ?", {SqlValue(ids.back())}),
              json::array({{{"name", name}}}));
  }
  // The rows with ids 2 and 4 hold rowids 1 and 2. First therefore gets rowid 3 and the id 3; for
  // Second the text 4 is taken, so it moves on to 5; Third gets 6.
  EXPECT_EQ(ids, (std::vector<std::string>{"3", "5", "6"}));
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM categories")[0]["n"], 5);
  EXPECT_FALSE(in_transaction());
}

TEST_F(WriteTest, InsertFailuresReportTheirMessages) {
  struct Case {
    std::string table;
    json data;
    std::string message;
  };
  // Orders with a capital is refused although SQLite itself ignores case in table names: the
  // allow-list compares exactly. In the last case no member matches a column, so the column list
  // is empty and the message is SQLite's own syntax error.
  const std::vector<Case> cases = {
      {"categories", json::array({1, 2}), "[Database] Payload for categories must be an object"},
      {"categories", "text", "[Database] Payload for categories must be an object"},
      {"order_sequences", {{"restaurant_id", "r1"}}, "[Database] Unauthorized or invalid table: order_sequences"},
      {"Orders", {{"id", "o1"}}, "[Database] Unauthorized or invalid table: Orders"},
      {"categories", {{"sortOrder", 1}}, "Database error: NOT NULL constraint failed: categories.name"},
      {"categories", {{"nothing", 1}}, "Database error: near \")\": syntax error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table + " " + c.data.dump());
    auto answer = db_->insert(c.table, c.data);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().shown(), c.message);
  }
  // A failed insert must also close any savepoint it opened, or the next write would land inside
  // it.
  EXPECT_FALSE(in_transaction());
}

// ---- Order numbers ------------------------------------------------------------------------------

TEST_F(WriteTest, StartCandidateIsTheDjb2OfTheSeed) {
  // djb2 starts at 5381 and for each character multiplies by 33 and adds its code. For abc that
  // gives 177,670, then 5,863,208, then 193,485,963, which is added to 98,000,000,000. The value
  // must stay the same for the same seed.
  EXPECT_EQ(order_number_start_candidate("abc"), 98'193'485'963);
  EXPECT_EQ(order_number_start_candidate(""), 98'000'005'381);
}

TEST_F(WriteTest, InsertOfATakenLiveOrderNumberMovesToAFreeOne) {
  ASSERT_TRUE(db_->insert("orders", order("o1", "r1", 1)).ok());
  // The first candidate of "abc" is taken too, by a live order; a deleted one never blocks.
  ASSERT_TRUE(db_->insert("orders", order("o2", "r1", 98'193'485'963)).ok());
  ASSERT_TRUE(db_->insert("orders", order("o3", "r1", 98'193'485'964)).ok());
  // The soft delete takes o3 out of the index on live rows, which makes its number free for the
  // order inserted below.
  ASSERT_TRUE(db_->remove("orders", "o3", true).value());
  // Another restaurant's number 1 is no collision.
  auto other = db_->insert("orders", order("o4", "r2", 1));
  ASSERT_TRUE(other.ok());
  EXPECT_EQ((*other)["orderNumber"], 1);

  // Number 1 is taken by o1, so the search starts at the hash of the id abc, 98,193,485,963. That
  // belongs to o2, so it goes one up to 98,193,485,964, which only the deleted o3 still carries.
  json data = order("abc", "r1", 1);
  data["status"] = "ACTIVE";
  auto answer = db_->insert("orders", data);
  ASSERT_TRUE(answer.ok()) << answer.error().shown();
  // The new number is answered under both spellings although only orderNumber was sent, so a
  // caller reading either one sees the number that was stored.
  EXPECT_EQ((*answer)["order_number"], 98'193'485'964);
  EXPECT_EQ((*answer)["orderNumber"], 98'193'485'964);
  EXPECT_EQ((*answer)["status"], "ACTIVE");
  EXPECT_EQ(rows("SELECT order_number, status FROM orders WHERE id = 'abc'"),
            json::parse(R"([{"order_number":98193485964,"status":"ACTIVE"}])"));
}

TEST_F(WriteTest, RenumberedOrderWithoutIdGetsAnIdAndANumberFromTheClock) {
  ASSERT_TRUE(db_->insert("orders", order("o1", "r1", 1)).ok());
  json data = order("", "r1", 1);
  // Removes the member altogether, as an empty id would still count as one that was sent.
  data.erase("id");
  auto answer = db_->insert("orders", data);
  ASSERT_TRUE(answer.ok()) << answer.error().shown();
  const std::int64_t number = (*answer)["orderNumber"].get<std::int64_t>();
  // Without an id the number cannot be predicted, so only its range is checked; the exact value is
  // then compared with the stored row.
  EXPECT_GE(number, 98'000'000'000);
  EXPECT_LT(number, 99'000'000'100);
  EXPECT_EQ(rows("SELECT order_number FROM orders WHERE id = ?", {SqlValue((*answer)["id"].get<std::string>())}),
            json::array({{{"order_number", number}}}));
}

// The order has two faults, a taken number and no created_at. SQLite checks NOT NULL before unique
// indexes, so the missing column is what it reports, and such an error must reach the caller
// instead of starting a search for another number.
TEST_F(WriteTest, OtherOrderFailuresAreNotRenumbered) {
  ASSERT_TRUE(db_->insert("orders", order("o1", "r1", 1)).ok());
  json data = order("o2", "r1", 1);
  data.erase("createdAt");
  auto answer = db_->insert("orders", data);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().shown(), "Database error: NOT NULL constraint failed: orders.created_at");
}

// ---- Update -------------------------------------------------------------------------------------

TEST_F(WriteTest, UpdateKeepsTheStoredOrderNumberWhenTheNewOneCollides) {
  ASSERT_TRUE(db_->insert("orders", order("o1", "r1", 1)).ok());
  ASSERT_TRUE(db_->insert("orders", order("o2", "r1", 2)).ok());
  // Number 1 belongs to o1. The update leaves the number out and still writes the status, so one
  // stale number does not cost the caller the other changes.
  auto answer = db_->update("orders", "o2", {{"orderNumber", 1}, {"status", "BILLED"}});
  ASSERT_TRUE(answer.ok()) << answer.error().shown();
  // The answer repeats what was sent: it shows 1 while the row keeps 2. Code that needs the stored
  // number has to read the row.
  EXPECT_EQ(*answer, json({{"id", "o2"}, {"orderNumber", 1}, {"status", "BILLED"}}));
  EXPECT_EQ(rows("SELECT order_number, status FROM orders WHERE id = 'o2'"),
            json::parse(R"([{"order_number":2,"status":"BILLED"}])"));

  // Only the number was sent: nothing to write, the answer still shows it.
  answer = db_->update("orders", "o2", {{"order_number", 1}});
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(rows("SELECT order_number FROM orders WHERE id = 'o2'")[0]["order_number"], 2);
}

TEST_F(WriteTest, UpdateAnswersTheDataWithTheIdWhateverItChanged) {
  ASSERT_TRUE(db_->insert("categories", {{"id", "c1"}, {"name", "Soups"}}).ok());
  struct Case {
    json data;
    bool runs_update;
    std::vector<std::string> dropped;
  };
  // With no column left to set, no UPDATE is sent, yet the answer is still the data plus the id.
  // The dropped list names members without a column, such as note, but tableName is left out of
  // it.
  const std::vector<Case> cases = {
      {{{"name", "Starters"}, {"note", "x"}, {"sortOrder", 2}}, true, {"note"}},
      {{{"nothing", 1}, {"tableName", "categories"}}, false, {"nothing"}},
      {json::object(), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.dump());
    DbResult<json> answer = json();
    std::vector<std::string> dropped;
    const auto seen = statements_during([&] { answer = db_->update("categories", "c1", c.data, &dropped); });
    ASSERT_TRUE(answer.ok()) << answer.error().shown();
    json expected = c.data;
    expected["id"] = "c1";
    EXPECT_EQ(*answer, expected);
    // Watching the SQL is needed here, because the answer looks the same whether or not an UPDATE
    // ran.
    EXPECT_EQ(std::any_of(seen.begin(), seen.end(), [](const std::string& s) { return s.starts_with("UPDATE"); }),
              c.runs_update);
    EXPECT_EQ(dropped, c.dropped);
  }
  EXPECT_EQ(rows("SELECT id, name FROM categories"), json::parse(R"([{"id":"c1","name":"Starters"}])"));
}

// An update of an id without a row once answered the data as if it had been written.
TEST_F(WriteTest, UpdateOfAnIdWithoutARowIsNotFound) {
  ASSERT_TRUE(db_->insert("categories", {{"id", "c1"}, {"name", "Soups"}}).ok());
  // The last two cases have no column to write, so the missing row must be noticed even when no
  // UPDATE would run.
  const std::pair<json, json> cases[] = {
      {"missing", {{"name", "Nobody"}}},
      {42, json::object()},
      {"missing", {{"unknown", 1}}},
  };
  for (const auto& [id, data] : cases) {
    auto answer = db_->update("categories", id, data);
    ASSERT_FALSE(answer.ok()) << data.dump();
    // A text id appears in the message without quotes. Calling dump on it would add them, so only
    // other types, such as the number 42, go through dump.
    EXPECT_EQ(answer.error().shown(), "Record not found in categories for id " +
                                          (id.is_string() ? id.get<std::string>() : id.dump()));
  }
  EXPECT_EQ(rows("SELECT id, name FROM categories"), json::parse(R"([{"id":"c1","name":"Soups"}])"));
  // A batch keeps its rule: an update of a missing row inside it is no failure.
  EXPECT_TRUE(db_->batch({{"update", "categories", "missing", {{"name", "x"}}}}).ok());
}

TEST_F(WriteTest, UpdateFailuresReportTheirMessages) {
  EXPECT_EQ(db_->update("categories", "c1", nullptr).error().shown(),
            "[Database] Payload for categories must be an object");
  EXPECT_EQ(db_->update("order_sequences", "c1", {{"current_value", 1}}).error().shown(),
            "[Database] Unauthorized or invalid table: order_sequences");
  // The row must exist first: an UPDATE that matches no row never tests the NOT NULL constraint.
  ASSERT_TRUE(db_->insert("categories", {{"id", "c1"}, {"name", "Soups"}}).ok());
  EXPECT_EQ(db_->update("categories", "c1", {{"name", nullptr}}).error().shown(),
            "Database error: NOT NULL constraint failed: categories.name");
}

// ---- Delete -------------------------------------------------------------------------------------

TEST_F(WriteTest, DeleteIsSoftWhereTheTableAllowsIt) {
  ASSERT_TRUE(db_->insert("orders", order("o1", "r1", 1)).ok());
  ASSERT_TRUE(db_->insert("orders", order("o2", "r1", 2)).ok());
  ASSERT_TRUE(db_->insert("sync_queue", {{"id", "q1"}, {"entityType", "orders"}, {"entityId", "o1"},
                                         {"operation", "create"}, {"payload", "{}"}, {"createdAt", 1}})
                  .ok());
  // The field soft is what the caller asks for, and answer tells whether a row was hit. A missing
  // row is answered with false, not with an error.
  struct Case {
    std::string table;
    json id;
    bool soft;
    bool answer;
  };
  const std::int64_t before = now_ms();
  // The order of the cases matters, as they share the same rows. The second removal of o2 answers
  // false because the one before it really removed the row, while o1 can be soft-deleted twice
  // because its row stays.
  const std::vector<Case> cases = {
      {"orders", "o1", true, true},
      {"orders", "o1", true, true},  // already deleted: gets a new deleted_at
      {"orders", "nobody", true, false},
      {"sync_queue", "q1", true, true},  // no deleted_at: removed
      {"orders", "o2", false, true},
      {"orders", "o2", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table + " " + c.id.dump());
    auto removed = db_->remove(c.table, c.id, c.soft);
    ASSERT_TRUE(removed.ok()) << removed.error().shown();
    EXPECT_EQ(*removed, c.answer);
  }
  const json left = rows("SELECT id, deleted_at, updated_at, order_number FROM orders");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["id"], "o1");
  // The time must lie between the reading taken before the deletes and the clock now, which holds
  // without knowing the exact millisecond.
  EXPECT_GE(left[0]["deleted_at"].get<std::int64_t>(), before);
  EXPECT_LE(left[0]["deleted_at"].get<std::int64_t>(), now_ms());
  EXPECT_EQ(left[0]["updated_at"], 7);  // a soft delete touches deleted_at only
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM sync_queue")[0]["n"], 0);
  EXPECT_EQ(db_->remove("session", "s1", true).value(), false);
  EXPECT_EQ(db_->remove("order_sequences", "x", false).error().shown(),
            "[Database] Unauthorized or invalid table: order_sequences");
}

// ---- Batch --------------------------------------------------------------------------------------

BatchOperation insert_op(const std::string& table, json data) { return {"insert", table, nullptr, std::move(data)}; }

TEST_F(WriteTest, BatchRunsEveryOperationInOneSavepoint) {
  ASSERT_TRUE(db_->insert("orders", order("o1", "r1", 1)).ok());
  // The operations run in the listed order. When o2 asks for number 1, o1 is still live, so o2 is
  // renumbered; with the delete first, number 1 would have been free.
  std::vector<BatchOperation> ops = {
      insert_op("categories", {{"id", "c1"}, {"name", "Soups"}}),
      insert_op("orders", order("o2", "r1", 1)),  // taken number: renumbered inside the batch too
      {"update", "categories", "c1", {{"name", "Starters"}}},
      {"delete", "orders", "o1", nullptr},  // soft, although the operation carries no flag
  };
  std::vector<std::string> seen;
  DbResult<bool> done = false;
  seen = statements_during([&] { done = db_->batch(ops); });
  ASSERT_TRUE(done.ok()) << done.error().shown();
  EXPECT_TRUE(*done);
  ASSERT_GE(seen.size(), 2u);
  // The first and last statements must name the same savepoint, which shows that the batch's work
  // lies between them and that the batch closes the level it opened.
  EXPECT_EQ(seen.front().rfind("SAVEPOINT batch_sp_", 0), 0u) << seen.front();
  EXPECT_EQ(seen.back(), "RELEASE " + seen.front().substr(std::string("SAVEPOINT ").size()));

  EXPECT_EQ(rows("SELECT name FROM categories"), json::parse(R"([{"name":"Starters"}])"));
  // o1 is still there with deleted_at set, and o2 carries the first candidate hashed from its own
  // id, as no other order holds that number.
  EXPECT_EQ(rows("SELECT id, order_number, deleted_at IS NOT NULL AS gone FROM orders ORDER BY id"),
            json::array({{{"id", "o1"}, {"order_number", 1}, {"gone", 1}},
                         {{"id", "o2"}, {"order_number", order_number_start_candidate("o2")}, {"gone", 0}}}));
  EXPECT_FALSE(in_transaction());

  // An empty batch opens and releases its savepoint.
  EXPECT_TRUE(db_->batch({}).value());
  // Deleting a missing row is no failure.
  EXPECT_TRUE(db_->batch({{"delete", "orders", "nobody", nullptr}}).value());
}

TEST_F(WriteTest, FailingOperationUndoesTheWholeBatch) {
  ASSERT_TRUE(db_->insert("categories", {{"id", "keep"}, {"name", "Kept"}}).ok());
  // These operations succeed on their own. Placed before the failing one, they give the batch
  // something to undo; a batch that failed at its first step would prove nothing about the
  // rollback.
  const auto a = insert_op("categories", {{"id", "a"}, {"name", "A"}});
  const auto b = insert_op("categories", {{"id", "b"}, {"name", "B"}});
  const BatchOperation rename{"update", "categories", "keep", {{"name", "Renamed"}}};
  struct Case {
    const char* name;
    std::vector<BatchOperation> ops;
    std::string message;
  };
  // Problems such as a missing id, an unknown type or a refused table are found when the batch
  // reaches that operation, after earlier ones have already written, so these cases need the
  // rollback as much as a constraint error does.
  const std::vector<Case> cases = {
      {"delete without id", {a, {"delete", "categories", nullptr, nullptr}}, "[Database] Delete operation requires ID"},
      {"update without id", {a, rename, {"update", "categories", nullptr, {{"name", "x"}}}},
       "[Database] Update operation requires ID"},
      {"unknown type", {a, b, {"upsert", "categories", "c", {{"name", "C"}}}},
       "[Database] Unknown batch operation type: upsert"},
      {"type matched exactly", {a, {"Insert", "categories", nullptr, {{"name", "C"}}}},
       "[Database] Unknown batch operation type: Insert"},
      {"insert without data", {a, {"insert", "categories", nullptr, nullptr}},
       "[Database] Payload for categories must be an object"},
      {"update without data", {rename, {"update", "categories", "keep", nullptr}},
       "[Database] Payload for categories must be an object"},
      {"table outside the allow-list", {a, {"delete", "order_sequences", "x", nullptr}},
       "[Database] Unauthorized or invalid table: order_sequences"},
      {"constraint violation", {a, rename, insert_op("categories", {{"sortOrder", 3}})},
       "Database error: NOT NULL constraint failed: categories.name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = db_->batch(c.ops);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().shown(), c.message);
    // The row keep must have its old name again, which covers undone updates, and neither a nor b
    // may remain, which covers undone inserts.
    EXPECT_EQ(rows("SELECT id, name FROM categories"), json::parse(R"([{"id":"keep","name":"Kept"}])"));
    // ROLLBACK TO undoes the changes but leaves the savepoint open, so a failed batch has to
    // release it as well.
    EXPECT_FALSE(in_transaction());
  }
}

// A caller may already have a savepoint open. The batch then adds a level of its own, and its
// release only hands the changes to the outer level, where the caller can still undo them.
TEST_F(WriteTest, BatchNestsInsideTheCallersSavepoint) {
  run_sql("SAVEPOINT page_sp");
  ASSERT_TRUE(db_->batch({insert_op("categories", {{"id", "a"}, {"name", "A"}})}).value());
  EXPECT_TRUE(in_transaction());  // the batch ended only its own level
  // RELEASE is needed after ROLLBACK TO, which on its own would leave page_sp and its transaction
  // open.
  run_sql("ROLLBACK TO page_sp; RELEASE page_sp;");
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM categories")[0]["n"], 0);
}

TEST_F(WriteTest, FailedReleaseIsRolledBackAndReported) {
  // With deferred foreign keys the outermost RELEASE is where the missing parent is noticed.
  run_sql("PRAGMA defer_foreign_keys = ON");
  // The insert itself succeeds although both parents are missing. The batch's RELEASE acts as the
  // commit and fails, and SQLite then keeps the transaction open, so the batch must roll back at
  // this point too and not only when an operation fails.
  auto done = db_->batch({insert_op("stock_take_items", {{"id", "i1"}, {"stockTakeId", "missing"},
                                                         {"inventoryItemId", "missing"}, {"status", "PENDING"}})});
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().shown(), "Database error: FOREIGN KEY constraint failed");
  EXPECT_FALSE(in_transaction());
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM stock_take_items")[0]["n"], 0);
  // The connection is usable afterwards.
  EXPECT_TRUE(db_->batch({insert_op("categories", {{"id", "a"}, {"name", "A"}})}).value());
  EXPECT_FALSE(in_transaction());
}

// ---- Decoding -----------------------------------------------------------------------------------

TEST(DecodeBatchOperations, AcceptsObjectAndArrayForms) {
  // An object may carry extra members, which are ignored, and may leave out id or data, which then
  // become null. The array form goes by position: type, table, id, data.
  auto ops = decode_batch_operations(json::parse(R"([
    {"type": "insert", "table": "orders", "data": {"id": "o1"}, "other": 1},
    ["update", "orders", "o1", {"status": "BILLED"}],
    {"type": "delete", "table": "orders", "id": null},
    ["delete", "orders", 7, null]
  ])"));
  ASSERT_TRUE(ops.ok()) << ops.error().shown();
  ASSERT_EQ(ops->size(), 4u);
  EXPECT_EQ((*ops)[0].type, "insert");
  EXPECT_TRUE((*ops)[0].id.is_null());
  EXPECT_EQ((*ops)[0].data, json({{"id", "o1"}}));
  EXPECT_EQ((*ops)[1].table, "orders");
  EXPECT_EQ((*ops)[1].id, "o1");
  EXPECT_TRUE((*ops)[2].id.is_null());
  EXPECT_TRUE((*ops)[2].data.is_null());
  // The id keeps its JSON type: 7 stays a number and does not become text.
  EXPECT_EQ((*ops)[3].id, 7);
}

TEST(DecodeBatchOperations, ReportsTheFirstUndecodableElement) {
  // An array element needs exactly four entries, so a null data must still be written out: three
  // entries are too few and five too many. In the last case the valid first element does not help,
  // as one bad element fails the whole decode.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"type": "insert"})", "invalid type: map, expected a sequence"},
      {R"(null)", "invalid type: null, expected a sequence"},
      {R"([{"table": "orders"}])", "missing field `type`"},
      {R"([{"type": "insert"}])", "missing field `table`"},
      {R"([{"type": 5, "table": "orders"}])", "invalid type: integer `5`, expected a string"},
      {R"([{"type": null, "table": "orders"}])", "invalid type: null, expected a string"},
      {R"([["insert", "orders", null]])", "invalid length 3, expected struct BatchOperation with 4 elements"},
      {R"([["insert", "orders", null, {}, 1]])", "invalid length 5, expected fewer elements in array"},
      {R"([{"type": "insert", "table": "orders"}, "insert"])",
       "invalid type: string \"insert\", expected struct BatchOperation"},
  };
  for (const auto& [input, message] : cases) {
    SCOPED_TRACE(input);
    auto ops = decode_batch_operations(json::parse(input));
    ASSERT_FALSE(ops.ok());
    EXPECT_EQ(ops.error().message, message);
  }
}

// ---- Column cache -------------------------------------------------------------------------------

TEST_F(WriteTest, WritesReadATablesColumnsOncePerCacheLifetime) {
  // Counts how often column sets were read from the database, so the test sees cache misses
  // directly instead of measuring time.
  const auto reads = [&] { return db_->column_reads_for_test(); };
  // Counting starts here because opening the database may already have read columns.
  const std::uint64_t start = reads();
  ASSERT_TRUE(db_->insert("categories", {{"id", "c1"}, {"name", "A"}}).ok());
  EXPECT_EQ(reads(), start + 1);
  ASSERT_TRUE(db_->insert("categories", {{"id", "c2"}, {"name", "B"}}).ok());
  ASSERT_TRUE(db_->update("categories", "c2", {{"name", "C"}}).ok());
  ASSERT_TRUE(db_->batch({insert_op("categories", {{"id", "c3"}, {"name", "D"}})}).value());
  // The second insert, the update and the batch all used the set cached by the first insert, so
  // the count has gone up by one in total.
  EXPECT_EQ(reads(), start + 1);
  // Clearing forces the next write to read the columns again. Code that changes a table's columns
  // depends on this, or writes would go on using the old set.
  db_->clear_columns_cache();
  ASSERT_TRUE(db_->insert("categories", {{"id", "c4"}, {"name", "E"}}).ok());
  EXPECT_EQ(reads(), start + 2);

  // A refused name still has its column set read and cached before the allow-list refuses it.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(db_->insert("order_sequences", {{"restaurant_id", "r1"}}).error().shown(),
              "[Database] Unauthorized or invalid table: order_sequences");
  }
  // Two refused inserts add one read, not two: the first caches the set and the second finds it
  // there.
  EXPECT_EQ(reads(), start + 3);
  // Delete does not consult the cache.
  ASSERT_TRUE(db_->remove("orders", "x", true).ok());
  EXPECT_EQ(reads(), start + 3);
}

// ---- Row conversion -----------------------------------------------------------------------------

TEST_F(WriteTest, RowsBecomeObjectsSortedByColumnName) {
  // Each column is an edge case: 9e999 overflows to infinity, which JSON cannot hold, so it
  // becomes null; a blob becomes a list of byte values; of two columns with one name the later
  // wins; and 9007199254740993 is 2^53 + 1, which would lose its last digit if it passed through a
  // double.
  const json row = rows("SELECT 9e999 AS inf, x'0102ff' AS blob, 'a' AS dup, 'b' AS dup, CAST(x'41ff42' AS TEXT) AS "
                        "bad, NULL AS absent, 2.5 AS real, 9007199254740993 AS big")[0];
  // The byte FF is not valid UTF-8 and comes out as U+FFFD, the bytes EF BF BD. The literal is
  // split before the B because the hex escape would otherwise take that letter in as another
  // digit.
  EXPECT_EQ(row.dump(),
            "{\"absent\":null,\"bad\":\"A\xEF\xBF\xBD" "B\",\"big\":9007199254740993,\"blob\":[1,2,255],\"dup\":\"b\",\"inf\":null,"
            "\"real\":2.5}");
}

TEST_F(WriteTest, WriteResultListsChangesThenLastInsertRowid) {
  // The lock is held from the insert to the reading of its result, because SQLite keeps the change
  // count and last rowid per connection and another write in between would replace them.
  auto conn = db_->lock_connection();
  ASSERT_TRUE(exec_batch(conn->get(), "INSERT INTO categories (id, name) VALUES ('a', 'A'), ('b', 'B')").ok());
  // Two rows go into an empty table, so the change count is 2 and the last row has rowid 2.
  // Comparing the dumped text also fixes the order of the members.
  EXPECT_EQ(write_result_json(conn->get()).dump(), R"({"changes":2,"lastInsertRowid":2})");
}

}  // namespace
}  // namespace tamrix::core
