/*
 * Exercises the read path from the page's JSON options to rows, compact tables and counts. The
 * QueryTest fixture opens a fresh Database in a temporary directory, loads a small menu and sends
 * each read through decode_query_options and then Database::query or Database::count. The
 * WhereClause, DecodeQueryOptions and RecordReader tests call the builder and the decoders
 * directly, without a database. Conditions stay raw JSON through the decoding and are checked only
 * when the clause is built, so a malformed condition fails at a later stage than a malformed limit
 * or ordering. Statements and messages are compared as exact text, so a change of wording, clause
 * order or parameter order fails here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/record_decoding.h"
#include "core/database.h"
#include "core/query.h"
#include "test_support.h"

namespace tamrix::core {
namespace {

using nlohmann::json;
using testing::TempDir;

// A small menu: m1..m4 live, m5 softly deleted; one live and one deleted order.
constexpr const char* kFixture = R"sql(
CREATE TABLE IF NOT EXISTS menu_items (
  id TEXT PRIMARY KEY, restaurant_id TEXT NOT NULL DEFAULT '', category_id TEXT NOT NULL,
  category_server_id TEXT, name TEXT NOT NULL, price REAL NOT NULL, is_veg INTEGER DEFAULT 1,
  is_available INTEGER DEFAULT 1, image_url TEXT, description TEXT, price_variants TEXT, server_id TEXT,
  updated_at INTEGER NOT NULL DEFAULT 0, deleted_at INTEGER);
CREATE TABLE IF NOT EXISTS orders (
  id TEXT PRIMARY KEY, restaurant_id TEXT NOT NULL DEFAULT '', order_number INTEGER NOT NULL,
  status TEXT DEFAULT 'ACTIVE', created_at INTEGER, deleted_at INTEGER);
CREATE TABLE IF NOT EXISTS sync_queue (
  id TEXT PRIMARY KEY, restaurant_id TEXT NOT NULL DEFAULT '', entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL, operation TEXT NOT NULL, payload TEXT NOT NULL, created_at INTEGER NOT NULL,
  synced INTEGER DEFAULT 0);
INSERT INTO menu_items (id, restaurant_id, category_id, name, price, is_available, deleted_at) VALUES
  ('m1', 'r1', 'c1', 'Paneer Tikka', 220.0, 1, NULL),
  ('m2', 'r1', 'c1', 'Combo 50% Off', 150.0, 1, NULL),
  ('m3', 'r1', 'c2', 'Combo 500', 500.0, 0, NULL),
  ('m4', 'r2', 'c2', 'Masala_Dosa', 90.0, 1, NULL),
  ('m5', 'r1', 'c1', 'Old Thali', 180.0, 1, 1700000000000);
INSERT INTO orders (id, restaurant_id, order_number, status, created_at, deleted_at) VALUES
  ('o1', 'r1', 1, 'ACTIVE', 10, NULL),
  ('o2', 'r1', 2, 'ACTIVE', 20, 30);
)sql";

// gtest builds a new fixture object for each test, so a test may drop a table or hook the
// connection without touching the data another test sees.
class QueryTest : public ::testing::Test {
 protected:
  // A fatal failure in here makes gtest skip the test body, so the tests use db_ without checking
  // it for null.
  void SetUp() override {
    auto created = Database::create(dir_ / "tamrix-desktop-app");
    ASSERT_TRUE(created.ok()) << created.error().shown();
    db_ = *created;
    auto lock = db_->lock_connection();
    ASSERT_TRUE(lock.ok());
    // IF NOT EXISTS in the script leaves alone a table that Database::create has already made, and
    // the INSERTs name their columns, so the rows do not depend on that table's column order. The
    // lock is given back when SetUp returns.
    auto loaded = exec_batch(lock->get(), kFixture);
    ASSERT_TRUE(loaded.ok()) << loaded.error().shown();
  }

  // Decodes `options` the way the router does, then reads.
  DbResult<json> query(const std::string& table, const json& options) {
    // The braces build an object with the single key "options", which is where the decoder looks.
    auto decoded = decode_query_options(json{{"options", options}});
    // A decoding refusal becomes the read's own failure, so a test handles one kind of result
    // whichever stage refused.
    if (!decoded) return fail(decoded.error());
    // Null options decode to an empty optional; default options then stand for no condition, no
    // ordering and no limit.
    return db_->query(table, decoded->value_or(QueryOptions{}));
  }
  // Decodes exactly as query() does, so the same options can be put through both and their
  // refusals compared.
  DbResult<std::int64_t> count(const std::string& table, const json& options) {
    auto decoded = decode_query_options(json{{"options", options}});
    if (!decoded) return fail(decoded.error());
    return db_->count(table, decoded->value_or(QueryOptions{}));
  }

  // The statements SQLite prepares while `work` runs: {text as prepared, text with bound values}.
  template <class Work>
  std::vector<std::pair<std::string, std::string>> traced(Work&& work) {
    // Each entry is a copy: sqlite3_sql returns text owned by the statement, which may be
    // finalized long before the test looks at it.
    std::vector<std::pair<std::string, std::string>> seen;
    // The trace hook takes a plain C function pointer, so this lambda cannot capture anything; the
    // vector reaches it through the context pointer instead.
    const auto callback = [](unsigned, void* context, void* statement, void*) -> int {
      auto* stmt = static_cast<sqlite3_stmt*>(statement);
      // The expanded text is allocated by SQLite and must go back through sqlite3_free. It can be
      // null, for instance when memory runs out, and a std::string must not be built from a null
      // pointer, hence the empty text in that case.
      char* expanded = sqlite3_expanded_sql(stmt);
      static_cast<decltype(seen)*>(context)->emplace_back(sqlite3_sql(stmt), expanded != nullptr ? expanded : "");
      sqlite3_free(expanded);
      return 0;
    };
    // SQLITE_TRACE_STMT fires when a prepared statement starts to run. By then its parameters are
    // bound, so the expanded text shows the real values.
    sqlite3_trace_v2(connection(), SQLITE_TRACE_STMT, callback, &seen);
    work();
    // The hook has to come off before returning: the connection lives on, and a later statement
    // would otherwise write through a pointer to a local vector that is gone.
    sqlite3_trace_v2(connection(), 0, nullptr, nullptr);
    return seen;
  }

  // Takes the lock only long enough to read the handle. Holding it any longer would keep it from
  // the reads that traced() runs as its work.
  sqlite3* connection() {
    auto lock = db_->lock_connection();
    return lock.ok() ? lock->get() : nullptr;  // single-threaded test: the pointer outlives the lock
  }

  // Declared before db_ so that it is destroyed after it: members go in reverse order, and the
  // fixture lets go of the database while the directory object still exists.
  TempDir dir_;
  std::shared_ptr<Database> db_;
};

// Keeps the order of the rows, which the ordered cases rely on. A row without a text id throws and
// fails the test instead of being skipped.
std::vector<std::string> ids_of(const json& rows) {
  std::vector<std::string> ids;
  for (const json& row : rows) ids.push_back(row.at("id").get<std::string>());
  return ids;
}

// Turns bound values into a JSON array so that a case can write its expected parameters as JSON,
// with null for a bound NULL. nlohmann compares 1 and 1.0 as equal, so this checks values and not
// whether a number was bound as integer or real.
json params_json(const std::vector<SqlValue>& params) {
  json out = json::array();
  for (const SqlValue& value : params) {
    std::visit(
        [&](const auto& v) {
          // This must be decided at compile time: the other branch would not compile for
          // std::monostate, which has no JSON form.
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) out.push_back(nullptr);
          else out.push_back(v);
        },
        value);
  }
  return out;
}

// Runs four reads under the trace and checks both the text as prepared and the text with its
// values filled in.
TEST_F(QueryTest, BuildsTheDocumentedStatements) {
  // Field names are sent in camel case, as the page writes them. The second condition names no
  // operator, which means equality.
  const json orders_options = {
      {"where", {{{"field", "status"}, {"operator", "in"}, {"value", {"ACTIVE", "BILLED"}}},
                 {{"field", "restaurantId"}, {"value", "r1"}}}},
      {"orderBy", {{"field", "createdAt"}, {"direction", "desc"}}},
      {"limit", 50}};
  auto seen = traced([&] {
    EXPECT_TRUE(query("orders", orders_options).ok());
    EXPECT_TRUE(query("orders", nullptr).ok());
    EXPECT_TRUE(query("sync_queue", nullptr).ok());
    EXPECT_TRUE(count("orders", orders_options).ok());
  });
  // Each read runs exactly one statement. The check is fatal because the lines below index the
  // list up to seen[3].
  ASSERT_EQ(seen.size(), 4u);
  // Only names and keywords are written into the text. Values are parameters, the limit included,
  // and IN gets one ? for each list element. The soft-delete clause follows the caller's
  // conditions.
  EXPECT_EQ(seen[0].first,
            R"(SELECT * FROM orders WHERE "status" IN (?,?) AND "restaurant_id" = ? AND "deleted_at" IS NULL )"
            R"(ORDER BY "created_at" DESC LIMIT ?)");
  // Shows that the binding order fits the placeholders: the two statuses first, then the
  // restaurant, and 50 last for LIMIT.
  EXPECT_EQ(seen[0].second,
            R"(SELECT * FROM orders WHERE "status" IN ('ACTIVE','BILLED') AND "restaurant_id" = 'r1' AND )"
            R"("deleted_at" IS NULL ORDER BY "created_at" DESC LIMIT 50)");
  EXPECT_EQ(seen[1].first, R"(SELECT * FROM orders WHERE "deleted_at" IS NULL)");
  // sync_queue gets no soft-delete clause, so without conditions the WHERE keyword has to
  // disappear as well.
  EXPECT_EQ(seen[2].first, "SELECT * FROM sync_queue");
  // A count ignores the ordering and the limit.
  EXPECT_EQ(seen[3].first, R"(SELECT COUNT(*) as count FROM orders WHERE "status" IN (?,?) AND )"
                           R"("restaurant_id" = ? AND "deleted_at" IS NULL)");
}

// Covers the builder alone. Columns such as "a" need not exist, because names are checked for
// their characters and not against a schema. Conditions that cannot be satisfied or cannot fail
// still produce a clause: an empty "in" list or "or" group gives 1 = 0, while an empty "notIn"
// list or "and" group gives 1 = 1. A missing or non-list value counts as an empty list for both
// list operators.
TEST(WhereClause, BuildsClausesAndParameters) {
  struct Case {
    const char* name;
    std::string table;
    json where;
    // One entry per top-level condition, in the order given; a whole group is a single entry in
    // parentheses.
    std::vector<std::string> clauses;
    // The values for all clauses in one flat list, in the order of their ? marks. Booleans arrive
    // as 1 or 0, and an object, or a list given to an equality, arrives as its JSON text.
    json params;
  };
  // Expected at the end for menu_items unless a condition spells the field exactly deleted_at,
  // even inside a group. The spelling as sent decides: deletedAt ends up as the same column yet
  // leaves this clause in place.
  const std::string live = R"("deleted_at" IS NULL)";
  // The two forms of where treat null differently: the object form writes IS NULL, while a
  // condition binds NULL to "= ?", which no row satisfies. The object form also follows nlohmann's
  // sorted keys, so restaurantId comes before status although the case writes status first, and
  // the parameters become r, A, B. In the nested group, a = 1 OR (b = 2 AND cD = 3) binds 1, 2, 3
  // from left to right.
  const Case cases[] = {
      {"null where", "menu_items", nullptr, {live}, json::array()},
      {"empty array", "menu_items", json::array(), {live}, json::array()},
      {"empty object", "menu_items", json::object(), {live}, json::array()},
      {"no soft delete table", "sync_queue", json::array(), {}, json::array()},
      {"object form in key order",
       "menu_items",
       {{"status", {"A", "B"}}, {"restaurantId", "r"}},
       {R"("restaurant_id" = ?)", R"("status" IN (?,?))", live},
       {"r", "A", "B"}},
      {"object form empty list, null, object value",
       "menu_items",
       {{"a", json::array()}, {"b", nullptr}, {"c", {{"x", 1}}}, {"d", true}},
       {"1 = 0", R"("b" IS NULL)", R"("c" = ?)", R"("d" = ?)", live},
       {R"({"x":1})", 1}},
      {"object form naming deleted_at", "menu_items", {{"deleted_at", nullptr}}, {R"("deleted_at" IS NULL)"},
       json::array()},
      {"every comparison operator",
       "menu_items",
       json::parse(R"([{"field":"a","operator":"eq","value":1},{"field":"a","operator":"neq","value":2},
                      {"field":"a","operator":"gt","value":3},{"field":"a","operator":"gte","value":4},
                      {"field":"a","operator":"lt","value":5},{"field":"a","operator":"lte","value":6.5},
                      {"field":"a","operator":"like","value":"%x\\%%"},{"field":"a","value":"dflt"},
                      {"field":"a","operator":"whatever","value":false}])"),
       {R"("a" = ?)", R"("a" != ?)", R"("a" > ?)", R"("a" >= ?)", R"("a" < ?)", R"("a" <= ?)",
        R"("a" LIKE ? ESCAPE '\')", R"("a" = ?)", R"("a" = ?)", live},
       {1, 2, 3, 4, 5, 6.5, "%x\\%%", "dflt", 0}},
      {"list operators",
       "menu_items",
       json::parse(R"([{"field":"a","operator":"in","value":[1,"x"]},{"field":"a","operator":"in","value":[]},
                      {"field":"a","operator":"in","value":7},{"field":"a","operator":"in"},
                      {"field":"a","operator":"notIn","value":[1]},{"field":"a","operator":"notIn","value":[]},
                      {"field":"a","operator":"notIn","value":"x"},
                      {"field":"a","operator":"between","value":[1,2,3]},
                      {"field":"a","operator":"isNull","value":9},{"field":"a","operator":"isNotNull"}])"),
       {R"("a" IN (?,?))", "1 = 0", "1 = 0", "1 = 0", R"("a" NOT IN (?))", "1 = 1", "1 = 1",
        R"("a" BETWEEN ? AND ?)", R"("a" IS NULL)", R"("a" IS NOT NULL)", live},
       {1, "x", 1, 1, 2}},
      {"operator names are case sensitive: IN compares with the JSON text",
       "menu_items",
       json::parse(R"([{"field":"a","operator":"IN","value":["x",1]}])"),
       {R"("a" = ?)", live},
       {R"(["x",1])"}},
      {"absent and null values bind NULL",
       "menu_items",
       json::parse(R"([{"field":"a"},{"field":"b","value":null}])"),
       {R"("a" = ?)", R"("b" = ?)", live},
       {nullptr, nullptr}},
      {"groups",
       "menu_items",
       json::parse(R"([{"type":"or","conditions":[]},{"type":"and"},
                      {"type":"or","conditions":[{"field":"a","value":1},
                        {"type":"and","conditions":[{"field":"b","value":2},{"field":"cD","value":3}]}]}])"),
       {"1 = 0", "1 = 1", R"(("a" = ? OR ("b" = ? AND "c_d" = ?)))", live},
       {1, 2, 3}},
      {"a type other than or/and is a comparison", "menu_items",
       json::parse(R"([{"type":"where","field":"a","value":1,"conditions":[{"field":"ignored"}]}])"),
       {R"("a" = ?)", live}, {1}},
      {"array form of a condition", "menu_items", json::parse(R"([[null,null,"isVeg","gte",1]])"),
       {R"("is_veg" >= ?)", live}, {1}},
      {"deleted_at condition hides the soft-delete clause", "menu_items",
       json::parse(R"([{"field":"deleted_at","operator":"isNotNull"}])"), {R"("deleted_at" IS NOT NULL)"},
       json::array()},
      {"deleted_at inside a group counts too", "menu_items",
       json::parse(R"([{"type":"or","conditions":[{"field":"deleted_at","operator":"isNull"}]}])"),
       {R"(("deleted_at" IS NULL))"}, json::array()},
      {"deletedAt filters deleted_at but keeps the clause", "menu_items",
       json::parse(R"([{"field":"deletedAt","operator":"isNotNull"}])"), {R"("deleted_at" IS NOT NULL)", live},
       json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The call reports its values through this vector, so each case starts with an empty one and
    // cannot see values from the case before.
    std::vector<SqlValue> params;
    auto clauses = build_where_clause(c.table, c.where, params);
    ASSERT_TRUE(clauses.ok()) << clauses.error().shown();
    EXPECT_EQ(*clauses, c.clauses);
    EXPECT_EQ(params_json(params), c.params);
  }
}

// Checks what the operators find in the fixture's rows, where the text of a clause alone would not
// show how SQLite evaluates it.
TEST_F(QueryTest, ReadsMatchingRows) {
  struct Case {
    const char* options;
    std::vector<std::string> ids;  // sorted unless the case orders
    // SQL promises no row order without ORDER BY, so only cases that sort can check the order; the
    // rest compare as sorted lists.
    bool ordered = false;
  };
  // Worked example for the nested group: id m4, or category c1 with a price below 200. In c1, m1
  // costs 220 and drops out, m2 costs 150 and stays, and m5 at 180 is soft-deleted, which leaves
  // m2 and m4. "between" includes both ends and reads only two values, so [90,150,1000] finds m4
  // at 90 and m2 at 150 but not m1. A direction sorts downwards only if it is "desc" after
  // trimming and ignoring case; "descending" sorts upwards. Limit 0 gives no rows, while -1 gives
  // all of them, as a negative LIMIT does in SQLite.
  const Case cases[] = {
      {R"({"where":[{"field":"name","value":"Paneer Tikka"}]})", {"m1"}},
      {R"({"where":[{"field":"restaurantId","operator":"neq","value":"r1"}]})", {"m4"}},
      {R"({"where":[{"field":"price","operator":"gt","value":150}]})", {"m1", "m3"}},
      {R"({"where":[{"field":"price","operator":"gte","value":150}]})", {"m1", "m2", "m3"}},
      {R"({"where":[{"field":"price","operator":"lt","value":150}]})", {"m4"}},
      {R"({"where":[{"field":"price","operator":"lte","value":150.0}]})", {"m2", "m4"}},
      // The page escapes % and _ before searching: "50%" must not find "Combo 500".
      {R"({"where":[{"field":"name","operator":"like","value":"%50\\%%"}]})", {"m2"}},
      {R"({"where":[{"field":"name","operator":"like","value":"%a\\_D%"}]})", {"m4"}},
      {R"({"where":[{"field":"name","operator":"like","value":"combo%"}]})", {"m2", "m3"}},
      {R"({"where":[{"field":"id","operator":"in","value":["m1","m3","m5"]}]})", {"m1", "m3"}},
      {R"({"where":[{"field":"id","operator":"in","value":[]}]})", {}},
      {R"({"where":[{"field":"id","operator":"notIn","value":["m1","m3"]}]})", {"m2", "m4"}},
      {R"({"where":[{"field":"id","operator":"notIn","value":[]}]})", {"m1", "m2", "m3", "m4"}},
      {R"({"where":[{"field":"price","operator":"between","value":[90,150,1000]}]})", {"m2", "m4"}},
      {R"({"where":[{"field":"deleted_at","operator":"isNotNull"}]})", {"m5"}},
      {R"({"where":[{"field":"deleted_at","operator":"isNull"}]})", {"m1", "m2", "m3", "m4"}},
      {R"({"where":[{"field":"deletedAt","operator":"isNotNull"}]})", {}},
      {R"({"where":[{"field":"description","operator":"isNull"}]})", {"m1", "m2", "m3", "m4"}},
      {R"({"where":[{"field":"name","operator":"isNotNull"},{"field":"categoryId","value":"c2"}]})", {"m3", "m4"}},
      {R"({"where":[{"field":"name","value":null}]})", {}},
      {R"({"where":[{"field":"name"}]})", {}},
      {R"({"where":[{"field":"id","operator":"IN","value":["m1"]}]})", {}},
      {R"({"where":[{"type":"or","conditions":[{"field":"id","value":"m4"},
          {"type":"and","conditions":[{"field":"categoryId","value":"c1"},{"field":"price","operator":"lt","value":200}]}]}]})",
       {"m2", "m4"}},
      {R"({"where":[{"type":"or","conditions":[]}]})", {}},
      {R"({"where":{"restaurantId":"r1","isAvailable":1}})", {"m1", "m2"}},
      {R"({"where":{"categoryId":["c2"],"description":null}})", {"m3", "m4"}},
      {R"({"where":{"id":[]}})", {}},
      {R"({"orderBy":{"field":"price","direction":" Desc\t"}})", {"m3", "m1", "m2", "m4"}, true},
      {"{\"orderBy\":{\"field\":\"price\",\"direction\":\"\u00a0desc\u3000\"}}", {"m3", "m1", "m2", "m4"}, true},
      {R"({"orderBy":{"field":"price","direction":"descending"}})", {"m4", "m2", "m1", "m3"}, true},
      {R"({"orderBy":["price"]})", {"m4", "m2", "m1", "m3"}, true},
      {R"({"orderBy":{"field":"price"},"limit":2})", {"m4", "m2"}, true},
      {R"({"limit":0})", {}},
      {R"({"limit":-1})", {"m1", "m2", "m3", "m4"}},
      {R"([null, {"field":"price","direction":"DESC"}, 1])", {"m3"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    auto rows = query("menu_items", json::parse(c.options));
    // Fatal, because the rows cannot be read from a failed result. It ends the whole test, so the
    // cases after a refused one do not run; the trace above names the culprit.
    ASSERT_TRUE(rows.ok()) << rows.error().shown();
    std::vector<std::string> ids = ids_of(*rows);
    if (!c.ordered) std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(QueryTest, RowsComeBackAsObjectsKeyedByColumn) {
  auto rows = query("menu_items", json::parse(R"({"where":{"id":"m2"}})"));
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  const json& row = (*rows)[0];
  EXPECT_EQ(row.at("name"), "Combo 50% Off");
  EXPECT_EQ(row.at("price"), 150.0);
  // The comparison above would accept an integer 150 as well, so the type is checked separately: a
  // REAL column must come back as a float even when its value is whole.
  EXPECT_TRUE(row.at("price").is_number_float());
  EXPECT_EQ(row.at("is_available"), 1);
  // A NULL column is present with a null value; at() would throw if the key had been left out.
  EXPECT_TRUE(row.at("deleted_at").is_null());
}

// Runs the same read in both shapes and rebuilds the plain rows from the compact table, so the two
// cannot drift apart.
TEST_F(QueryTest, ACompactReadAnswersTheSameRowsAsOneTable) {
  // The named columns in their order, each row's values in that order; without names, every column.
  for (const char* options : {R"({"columns":["price","id","description"],"orderBy":{"field":"id"}})",
                              R"({"orderBy":{"field":"id"},"where":{"id":["m1","m2"]}})"}) {
    SCOPED_TRACE(options);
    auto rows = query("menu_items", json::parse(options));
    // Parsed from the same text with one key added, so a difference between the two results can
    // only come from "compact".
    json compact_options = json::parse(options);
    compact_options["compact"] = true;
    auto table = query("menu_items", compact_options);
    ASSERT_TRUE(rows.ok() && table.ok());
    const json& names = table->at("columns");
    // The row counts must agree first, since the loop below uses one index for both results.
    ASSERT_EQ(table->at("rows").size(), rows->size());
    for (std::size_t r = 0; r < rows->size(); ++r) {
      json rebuilt = json::object();
      // Position is the only link between a value and its column: the value at index c belongs to
      // the name at index c.
      for (std::size_t c = 0; c < names.size(); ++c) rebuilt[names[c].get<std::string>()] = table->at("rows")[r][c];
      // Objects compare by their full set of keys, so a column missing from the compact table
      // fails here too.
      EXPECT_EQ(rebuilt, (*rows)[r]);
    }
  }
  auto chosen = query("menu_items", json::parse(R"({"columns":["price","id"],"compact":true,"where":{"id":"m2"}})"));
  ASSERT_TRUE(chosen.ok());
  // The caller's order wins over the table's: id comes first in menu_items, but the names and the
  // row both start with price.
  EXPECT_EQ(*chosen, json::parse(R"({"columns":["price","id"],"rows":[[150.0,"m2"]]})"));
  auto none = query("menu_items", json::parse(R"({"columns":["id"],"compact":true,"where":{"id":"none"}})"));
  ASSERT_TRUE(none.ok());
  // A read without matches still names its columns, so the result keeps one shape for the page.
  EXPECT_EQ(*none, json::parse(R"({"columns":["id"],"rows":[]})"));

  // The flag takes a JSON boolean only. The number 1 is refused while decoding, before any table
  // is read.
  auto refused = decode_query_options(json::parse(R"({"options":{"compact":1}})"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "invalid type: integer `1`, expected a boolean");
}

// Counts follow the same conditions and soft-delete rule as reads, but not the ordering or the
// limit.
TEST_F(QueryTest, CountsMatchingRows) {
  // Of the five menu rows m5 is deleted, so null options count 4, and r1 counts 3 (m1, m2, m3).
  // The case with limit 1 still counts 4, and so does limit 0: applied to the counting statement,
  // a limit of 0 would have left no row to read the number from.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"null", 4},
      {R"({"where":[{"field":"restaurantId","value":"r1"}]})", 3},
      {R"({"where":[{"field":"deleted_at","operator":"isNotNull"}]})", 1},
      {R"({"where":[{"field":"deletedAt","operator":"isNotNull"}]})", 0},
      {R"({"where":{"categoryId":["c1","c2"]},"limit":1,"orderBy":{"field":"price"}})", 4},
      {R"({"limit":0})", 4},
  };
  for (const auto& [options, expected] : cases) {
    SCOPED_TRACE(options);
    auto n = count("menu_items", json::parse(options));
    ASSERT_TRUE(n.ok()) << n.error().shown();
    EXPECT_EQ(*n, expected);
  }
  auto orders = count("orders", nullptr);
  ASSERT_TRUE(orders.ok());
  // o2 has a deletion time, so only o1 counts.
  EXPECT_EQ(*orders, 1);
}

// Each refusal is checked for its exact message and its kind, through query() and, where it
// applies, through count().
TEST_F(QueryTest, RefusesBadReadsWithTheirMessages) {
  {  // an allowed table that this file lacks: SQLite refuses the statement
    // The inner block gives the lock back before the reads below need the connection.
    auto lock = db_->lock_connection();
    ASSERT_TRUE(lock.ok());
    ASSERT_TRUE(exec_batch(lock->get(), "DROP TABLE IF EXISTS campaigns;").ok());
  }
  struct Case {
    std::string table;
    const char* options;
    std::string shown;
    // The kind tells which stage refused: Validation for a table name or an operand, Unauthorized
    // for an identifier, Serialization for a condition of the wrong JSON shape, and Sqlite for an
    // error from the engine itself.
    DatabaseError::Kind kind;
  };
  using Kind = DatabaseError::Kind;
  // Table names must match exactly, so "Orders" is refused although SQLite itself ignores case in
  // names. Group types are just as strict: "OR" is not a group, so the condition is read as a
  // comparison, its conditions are ignored and its missing field is refused as the empty
  // identifier. A condition written as an array needs exactly five elements: type, conditions,
  // field, operator and value.
  const Case cases[] = {
      {"order_sequences", "null", "[Database] Unauthorized or invalid table: order_sequences", Kind::Validation},
      {"Orders", "null", "[Database] Unauthorized or invalid table: Orders", Kind::Validation},
      {"menu_items; DROP TABLE x", "null", "[Database] Unauthorized or invalid table: menu_items; DROP TABLE x",
       Kind::Validation},
      {"menu_items", R"({"where":true})", "Invalid where clause: must be object or array", Kind::Validation},
      {"menu_items", R"({"where":5})", "Invalid where clause: must be object or array", Kind::Validation},
      {"menu_items", R"({"where":"id = 1"})", "Invalid where clause: must be object or array", Kind::Validation},
      {"menu_items", R"({"where":[{"field":"name; DROP TABLE menu_items"}]})",
       R"([Database Security] Disallowed characters in SQL identifier: "name; DROP TABLE menu_items")",
       Kind::Unauthorized},
      {"menu_items", R"({"where":[{"field":"first name","value":1}]})",
       R"([Database Security] Disallowed characters in SQL identifier: "first name")", Kind::Unauthorized},
      {"menu_items", R"({"where":[{"operator":"eq","value":1}]})",
       R"([Database Security] Invalid column or identifier: "")", Kind::Unauthorized},
      {"menu_items", R"({"where":[{"type":"OR","conditions":[{"field":"id"}]}]})",
       R"([Database Security] Invalid column or identifier: "")", Kind::Unauthorized},
      {"menu_items", R"({"where":{"bad-key":1}})",
       R"([Database Security] Disallowed characters in SQL identifier: "bad-key")", Kind::Unauthorized},
      {"menu_items", R"({"orderBy":{"field":"price DESC, name"}})",
       R"([Database Security] Disallowed characters in SQL identifier: "price DESC, name")", Kind::Unauthorized},
      {"menu_items", R"({"orderBy":{"field":""}})", R"([Database Security] Invalid column or identifier: "")",
       Kind::Unauthorized},
      {"menu_items", R"({"where":[{"field":"price","operator":"between","value":[1]}]})",
       "between operator requires 2 values", Kind::Validation},
      {"menu_items", R"({"where":[{"field":"price","operator":"between","value":5}]})",
       "between operator requires [low, high] array", Kind::Validation},
      {"menu_items", R"({"where":[{"field":"price","operator":"between"}]})",
       "between operator requires [low, high] array", Kind::Validation},
      {"menu_items", R"({"where":[{"type":"and","conditions":[{"field":"a"},{"field":"x y"}]}]})",
       R"([Database Security] Disallowed characters in SQL identifier: "x y")", Kind::Unauthorized},
      {"menu_items", R"({"where":[5]})",
       "Serialization error: invalid type: integer `5`, expected struct QueryCondition", Kind::Serialization},
      {"menu_items", R"({"where":[{"field":"id"},null]})",
       "Serialization error: invalid type: null, expected struct QueryCondition", Kind::Serialization},
      {"menu_items", R"({"where":[["and"]]})",
       "Serialization error: invalid length 1, expected struct QueryCondition with 5 elements",
       Kind::Serialization},
      {"menu_items", R"({"where":[[null,null,"id","eq",1,2]]})",
       "Serialization error: invalid length 6, expected fewer elements in array", Kind::Serialization},
      {"menu_items", R"({"where":[{"field":5}]})",
       "Serialization error: invalid type: integer `5`, expected a string", Kind::Serialization},
      {"menu_items", R"({"where":[{"field":"id","operator":["in"]}]})",
       "Serialization error: invalid type: sequence, expected a string", Kind::Serialization},
      {"menu_items", R"({"where":[{"type":"or","conditions":{"field":"id"}}]})",
       "Serialization error: invalid type: map, expected a sequence", Kind::Serialization},
      {"menu_items", R"({"where":[{"type":"or","conditions":[true]}]})",
       "Serialization error: invalid type: boolean `true`, expected struct QueryCondition", Kind::Serialization},
      {"campaigns", "null", "Database error: no such table: campaigns", Kind::Sqlite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table + " " + c.options);
    auto rows = query(c.table, json::parse(c.options));
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().shown(), c.shown);
    EXPECT_EQ(rows.error().kind, c.kind);
    auto n = count(c.table, json::parse(c.options));
    // Cases with a bad orderBy field are left out because count() never uses that field, so it has
    // nothing to refuse there.
    if (std::string(c.options).find("orderBy") == std::string::npos) {  // a count ignores the ordering
      ASSERT_FALSE(n.ok());
      EXPECT_EQ(n.error().shown(), c.shown);
    }
  }
  // The refused reads left every row in place.
  auto all = count("menu_items", json::parse(R"({"where":[{"field":"deleted_at","operator":"isNull"}]})"));
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, 4);
}

// Groups nest as deep as the page needs, but a hostile depth is refused instead of exhausting the stack.
TEST(WhereClause, BoundsTheNestingOfGroups) {
  // Wraps the comparison from the inside out, one single-element "and" group per pass: depth 2
  // gives and[and[a = 1]]. The right-hand side is built from the old condition before the
  // assignment replaces it.
  const auto nested = [](int depth) {
    json condition = {{"field", "a"}, {"value", 1}};
    for (int i = 0; i < depth; ++i) condition = {{"type", "and"}, {"conditions", json::array({condition})}};
    return json::array({condition});
  };
  std::vector<SqlValue> params;
  // Depth 100 must pass and 5000 must fail; the exact limit between them is not pinned by this
  // test.
  auto deep = build_where_clause("sync_queue", nested(100), params);
  ASSERT_TRUE(deep.ok()) << deep.error().shown();
  // A group keeps its parentheses even around a single condition, so 100 levels give 100 pairs.
  EXPECT_EQ(deep->front(), std::string(100, '(') + R"("a" = ?)" + std::string(100, ')'));

  // The refusal comes back as an ordinary error. The vector can be shared with the first call
  // because this test does not look at the parameters.
  auto hostile = build_where_clause("sync_queue", nested(5000), params);
  ASSERT_FALSE(hostile.ok());
  EXPECT_EQ(hostile.error().shown(), "Serialization error: recursion limit exceeded");
}

// These messages come straight from the decoder and lack the "Serialization error: " prefix that
// malformed conditions carry when the clause builder refuses them.
TEST(DecodeQueryOptions, RefusesUndecodableOptionsWithTheReadersMessage) {
  // A limit must be written as an integer: 1e2 is whole but parses as the float 100.0 and is
  // refused. 18446744073709551615 is an integer, yet above the i64 maximum of 9223372036854775807,
  // so it is an invalid value and not an invalid type. Keys are case sensitive, so "Field" counts
  // as unknown and the required field is reported missing.
  const std::pair<const char*, const char*> cases[] = {
      {R"(5)", "invalid type: integer `5`, expected struct QueryOptions"},
      {R"("x")", R"(invalid type: string "x", expected struct QueryOptions)"},
      {R"(true)", "invalid type: boolean `true`, expected struct QueryOptions"},
      {R"([])", "invalid length 0, expected struct QueryOptions with 3 elements"},
      {R"([null, null])", "invalid length 2, expected struct QueryOptions with 3 elements"},
      {R"([null, null, null, null])", "invalid length 4, expected fewer elements in array"},
      {R"({"limit":2.5})", "invalid type: floating point `2.5`, expected i64"},
      {R"({"limit":1e2})", "invalid type: floating point `100.0`, expected i64"},
      {R"({"limit":"5"})", R"(invalid type: string "5", expected i64)"},
      {R"({"limit":true})", "invalid type: boolean `true`, expected i64"},
      {R"({"limit":18446744073709551615})", "invalid value: integer `18446744073709551615`, expected i64"},
      {R"({"orderBy":"price"})", R"(invalid type: string "price", expected struct OrderByClause)"},
      {R"({"orderBy":5})", "invalid type: integer `5`, expected struct OrderByClause"},
      {R"({"orderBy":{}})", "missing field `field`"},
      {R"({"orderBy":{"Field":"price"}})", "missing field `field`"},
      {R"({"orderBy":{"field":null}})", "invalid type: null, expected a string"},
      {R"({"orderBy":{"field":"price","direction":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"orderBy":[]})", "invalid length 0, expected struct OrderByClause with 2 elements"},
      {R"({"orderBy":["price","asc","x"]})", "invalid length 3, expected fewer elements in array"},
      {R"({"orderBy":[{"a":1}]})", "invalid type: map, expected a string"},
  };
  for (const auto& [options, message] : cases) {
    SCOPED_TRACE(options);
    auto decoded = decode_query_options(json{{"options", json::parse(options)}});
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().message, message);
  }
}

// Covers what the decoder lets through: absent options, the object form with unknown keys, the
// array form by position, and null members.
TEST(DecodeQueryOptions, AcceptsObjectAndArrayForms) {
  // Missing or null options, or a payload without keys, mean no options.
  for (const json& args : {json::object(), json{{"options", nullptr}}, json(5)}) {
    auto decoded = decode_query_options(args);
    ASSERT_TRUE(decoded.ok());
    // No options at all is an empty optional, which differs from the last block below, where an
    // object with only null members is present but has nothing set.
    EXPECT_FALSE(decoded->has_value());
  }

  // Unknown keys are skipped at both levels. "Limit" is one of them, so its 7 must not replace the
  // -1 given under "limit".
  auto object_form = decode_query_options(json::parse(
      R"({"options":{"where":{"a":1},"orderBy":{"field":"createdAt","direction":null,"x":1},"limit":-1,"Limit":7,"extra":1}})"));
  ASSERT_TRUE(object_form.ok()) << object_form.error().message;
  // The first star opens the decoding result, the second the optional inside it. The reference
  // stays valid as long as object_form does.
  const QueryOptions& o = **object_form;
  EXPECT_EQ(o.where, json({{"a", 1}}));
  ASSERT_TRUE(o.order_by.has_value());
  EXPECT_EQ(o.order_by->field, "createdAt");
  // A null direction counts as not given.
  EXPECT_FALSE(o.order_by->direction.has_value());
  EXPECT_EQ(o.limit, -1);

  // The positions are where, orderBy and limit. The ordering may itself be an array of field and
  // direction, and the limit here is the largest value an i64 can hold.
  auto array_form = decode_query_options(json::parse(R"({"options":[[{"field":"a"}], ["b", "desc"], 9223372036854775807]})"));
  ASSERT_TRUE(array_form.ok()) << array_form.error().message;
  const QueryOptions& a = **array_form;
  EXPECT_EQ(a.where, json::parse(R"([{"field":"a"}])"));
  EXPECT_EQ(a.order_by->direction, "desc");
  EXPECT_EQ(a.limit, INT64_MAX);

  auto empty = decode_query_options(json::parse(R"({"options":{"where":null,"orderBy":null,"limit":null}})"));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE((*empty)->where.is_null());
  EXPECT_FALSE((*empty)->order_by.has_value());
  EXPECT_FALSE((*empty)->limit.has_value());
}

// The reader that the batch decoding shares: the BatchOperation record has four members.
TEST(RecordReader, ReportsBatchOperationShapes) {
  // Reads the record the way a batch decoder would. An array carries no names, so the order of
  // these calls decides which element becomes which member and must stay type, table, id, data.
  const auto decode = [](const json& value) -> Decoded<std::string> {
    auto reader = RecordReader::open(value, "BatchOperation", 4);
    if (!reader) return fail(reader.error());
    auto type = read_string(*reader, "type");
    if (!type) return fail(type.error());
    auto table = read_string(*reader, "table");
    if (!table) return fail(table.error());
    // Unlike read_string, which refuses a missing member, read_any yields null for it; that is why
    // the insert without an id shows "null" in that place.
    auto id = read_any(*reader, "id");
    if (!id) return fail(id.error());
    auto data = read_any(*reader, "data");
    if (!data) return fail(data.error());
    // Comes after all four reads, once the record's members have been taken.
    if (auto done = reader->finish(); !done) return fail(done.error());
    // dump() keeps the JSON quotes, so the text "o1" can be told from a bare number or null in the
    // joined result.
    return *type + "/" + *table + "/" + id->dump() + "/" + data->dump();
  };
  // Each pair holds the input and either the joined members or the refusal message.
  const std::pair<json, std::string> cases[] = {
      {json::parse(R"({"type":"insert","table":"orders","data":{"a":1}})"), R"(insert/orders/null/{"a":1})"},
      {json::parse(R"(["delete","orders","o1",null])"), R"(delete/orders/"o1"/null)"},
      {json::parse(R"(["delete","orders","o1"])"), "invalid length 3, expected struct BatchOperation with 4 elements"},
      {json::parse(R"(["delete","orders","o1",null,1])"), "invalid length 5, expected fewer elements in array"},
      {json::parse(R"({"type":"insert"})"), "missing field `table`"},
      {json::parse(R"({"type":7,"table":"orders"})"), "invalid type: integer `7`, expected a string"},
      {json(true), "invalid type: boolean `true`, expected struct BatchOperation"},
      {json("a\"b\n"), R"(invalid type: string "a\"b\n", expected struct BatchOperation)"},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.dump());
    auto decoded = decode(value);
    // One comparison serves both outcomes, so an input that decodes when it should be refused, or
    // the reverse, fails with the actual text shown.
    EXPECT_EQ(decoded.ok() ? *decoded : decoded.error(), expected);
  }
}

}  // namespace
}  // namespace tamrix::core
