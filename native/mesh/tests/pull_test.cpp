// Pull: the changed orders and items of the active restaurant, the `since` rules and the
// undecodable query.
#include "mesh/protocol.h"
#include "mesh/pull.h"
#include "mesh_test_support.h"

namespace tamrix::mesh::testing {
namespace {

class PullTest : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    // Orders of two restaurants; o3 is soft-deleted; o0 was never touched (updated_at 0).
    run_sql(
        "INSERT INTO orders (id, restaurant_id, order_number, created_at, updated_at, deleted_at) VALUES "
        "('o2', 'R1', 2, 1, 300, NULL), ('o1', 'R1', 1, 1, 100, NULL), ('o3', 'R1', 3, 1, 200, 250), "
        "('o0', 'R1', 4, 1, 0, NULL), ('x1', 'R2', 1, 1, 150, NULL);"
        "INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, created_at, "
        "updated_at) VALUES ('i1', 'R1', 'o1', 'm', 'Idli', 40.0, 1, 1, 100), "
        "('i2', 'R2', 'x1', 'm', 'Vada', 30.0, 2, 1, 150);");
  }

  static std::vector<std::string> ids(const json& rows) {
    std::vector<std::string> out;
    for (const json& row : rows) out.push_back(row["id"].get<std::string>());
    return out;
  }
};

TEST_F(PullTest, AnswersTheActiveRestaurantsChangedRowsInUpdateOrder) {
  start(kToken, "R1");
  const std::int64_t before = now_millis();
  auto reply = pull("?since=100");
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200);
  EXPECT_EQ(reply->header("Content-Type"), "application/json");
  EXPECT_FALSE(reply->has_header("access-control-allow-origin"));
  const json body = body_of(reply);
  EXPECT_EQ(body["success"], true);
  EXPECT_EQ(ids(body["orders"]), (std::vector<std::string>{"o3", "o2"}));  // soft-deleted included
  EXPECT_EQ(body["orderItems"], json::array());
  EXPECT_GE(body["timestamp"].get<std::int64_t>(), before);
  // Rows carry every column of the table.
  EXPECT_EQ(body["orders"][0]["deleted_at"], 250);
  EXPECT_EQ(body["orders"][0]["restaurant_id"], "R1");
  EXPECT_TRUE(body["orders"][0].contains("split_upi_amount"));
}

TEST_F(PullTest, SinceTextsAndRestaurantChanges) {
  start(kToken, "R1");
  struct Case {
    std::string query;
    std::vector<std::string> orders;
  };
  const Case cases[] = {
      {"", {"o1", "o3", "o2"}},
      {"?since=", {"o1", "o3", "o2"}},
      {"?since=abc", {"o1", "o3", "o2"}},
      {"?since=150.5", {"o1", "o3", "o2"}},
      {"?since=%2B150", {"o3", "o2"}},
      {"?since=-1", {"o0", "o1", "o3", "o2"}},
      {"?since=300", {}},
  };
  for (const Case& c : cases) {
    auto reply = pull(c.query);
    ASSERT_TRUE(reply) << c.query;
    EXPECT_EQ(ids(body_of(reply)["orders"]), c.orders) << c.query;
  }

  // A change of the active restaurant applies from the next request on; none means every one.
  hub_restaurant_id(*state_, "  R2 ");
  auto r2 = body_of(pull());
  EXPECT_EQ(ids(r2["orders"]), (std::vector<std::string>{"x1"}));
  EXPECT_EQ(ids(r2["orderItems"]), (std::vector<std::string>{"i2"}));
  hub_restaurant_id(*state_, "");
  auto all = body_of(pull());
  EXPECT_EQ(ids(all["orders"]), (std::vector<std::string>{"o1", "x1", "o3", "o2"}));
  EXPECT_EQ(ids(all["orderItems"]), (std::vector<std::string>{"i1", "i2"}));
}

// Another terminal's row keeps its own updated_at; it reaches a terminal that pulled after that
// time by the hub's queue row, stamped when the hub took it.
TEST_F(PullTest, RowsTheHubTookAfterSinceAreAnsweredWhateverTheirUpdatedAt) {
  start(kToken, "R1");
  run_sql(
      "INSERT INTO sync_queue (id, restaurant_id, entity_type, entity_id, operation, payload, created_at, synced) "
      "VALUES ('q1', 'R1', 'orders', 'o1', 'UPDATE', '{}', 5000, 0), "
      "('q2', 'R1', 'order_items', 'i1', 'UPDATE', '{}', 5000, 0), "
      "('q3', 'R1', 'orders', 'o0', 'UPDATE', '{}', 10, 0);");
  auto reply = pull("?since=1000");
  ASSERT_TRUE(reply);
  const json body = body_of(reply);
  EXPECT_EQ(ids(body["orders"]), (std::vector<std::string>{"o1"}));
  EXPECT_EQ(ids(body["orderItems"]), (std::vector<std::string>{"i1"}));
  EXPECT_EQ(ids(body_of(pull("?since=5000"))["orders"]), (std::vector<std::string>{}));
}

// A line the hub's own page removed is answered as removed, with its order, from its DELETE queue
// row; one of another restaurant, removed before `since`, or still held is not.
TEST_F(PullTest, LinesRemovedOnTheHubAreAnsweredAsRemoved) {
  start(kToken, "R1");
  run_sql(
      "INSERT INTO sync_queue (id, restaurant_id, entity_type, entity_id, operation, payload, created_at, synced) VALUES "
      "('q1', 'R1', 'order_items', 'gone', 'DELETE', '{\"id\":\"gone\",\"order_id\":\"o1\"}', 5000, 0), "
      "('q2', 'R2', 'order_items', 'theirs', 'DELETE', '{\"id\":\"theirs\",\"order_id\":\"x1\"}', 5000, 0), "
      "('q3', 'R1', 'order_items', 'old', 'DELETE', '{\"id\":\"old\",\"order_id\":\"o1\"}', 10, 0), "
      "('q4', 'R1', 'order_items', 'i1', 'DELETE', '{\"id\":\"i1\",\"order_id\":\"o1\"}', 5000, 0);");
  const json body = body_of(pull("?since=1000"));
  // A line still held is answered as it is held.
  EXPECT_EQ(ids(body["orderItems"]), (std::vector<std::string>{"i1", "gone"}));
  // Its DELETE row is all that is left of it: the columns a line needs come with their defaults.
  EXPECT_EQ(body["orderItems"][1], json::parse(R"({"id":"gone","restaurant_id":"R1","order_id":"o1","menu_item_id":"",
      "name":"","price":0,"quantity":0,"notes":null,"kot_printed":0,"printed_quantity":0,"kot_status":null,
      "created_at":5000,"server_id":null,"deleted_at":5000,"updated_at":5000})"));
}

// A terminal of the previous release stores a pulled line it does not hold with one insert of the
// columns its client lists, filling only some of them in. A line removed on the hub comes with what
// its queue rows still hold (a line made and removed during the outage keeps its whole row there,
// in its CREATE row or folded into its DELETE row), so that terminal stores it, as removed.
TEST_F(PullTest, RemovedLinesCanBeStoredByATerminalOfThePreviousRelease) {
  start(kToken, "R1");
  run_sql(
      "INSERT INTO sync_queue (id, restaurant_id, entity_type, entity_id, operation, payload, created_at, synced) VALUES "
      "('q1', 'R1', 'order_items', 'made', 'CREATE', '{\"id\":\"made\",\"order_id\":\"o2\",\"menu_item_id\":\"m7\","
      "\"name\":\"Vada\",\"price\":30,\"quantity\":3,\"notes\":\"crisp\",\"kot_printed\":1,\"printed_quantity\":3,"
      "\"created_at\":4000}', 4000, 1), "
      "('q2', 'R1', 'order_items', 'made', 'UPDATE', '{\"quantity\":2,\"updated_at\":4500}', 4500, 0), "
      "('q3', 'R1', 'order_items', 'made', 'DELETE', '{\"id\":\"made\",\"order_id\":\"o2\"}', 6000, 0), "
      "('q4', 'R1', 'order_items', 'folded', 'DELETE', '{\"id\":\"folded\",\"order_id\":\"o1\",\"menuItemId\":\"m8\","
      "\"name\":\"Tea\",\"price\":15,\"quantity\":1,\"created_at\":4200}', 5000, 0), "
      "('q5', 'R1', 'order_items', 'bare', 'DELETE', '{\"id\":\"bare\",\"order_id\":\"o1\"}', 5500, 0);");
  const json items = body_of(pull("?since=1000"))["orderItems"];
  EXPECT_EQ(ids(items), (std::vector<std::string>{"folded", "bare", "made"}));
  EXPECT_EQ(items[2], json::parse(R"({"id":"made","restaurant_id":"R1","order_id":"o2","menu_item_id":"m7","name":"Vada",
      "price":30,"quantity":2,"notes":"crisp","kot_printed":1,"printed_quantity":3,"kot_status":null,"created_at":4000,
      "server_id":null,"deleted_at":6000,"updated_at":6000})"));
  EXPECT_EQ(items[0]["menu_item_id"], "m8");

  // The previous release's insert: the row's value, else its client's default; no default for the
  // dish or the order.
  tamrix::testing::TempFolder elsewhere;
  auto peer = core::Database::create(elsewhere.path() / "tamrix-desktop-app");
  ASSERT_TRUE(peer.ok()) << peer.error().shown();
  const auto or_default = [](const json& row, const char* name, json fallback) {
    return row.contains(name) && !row[name].is_null() ? row[name] : fallback;
  };
  for (const json& line : items) {
    const std::vector<json> values = {line["id"], or_default(line, "restaurant_id", "R1"), or_default(line, "order_id", nullptr),
                                      or_default(line, "menu_item_id", nullptr), or_default(line, "name", ""),
                                      or_default(line, "price", 0), or_default(line, "quantity", 1),
                                      or_default(line, "notes", nullptr), or_default(line, "created_at", 7000),
                                      or_default(line, "updated_at", 7000), or_default(line, "server_id", line["id"]),
                                      or_default(line, "deleted_at", nullptr)};
    auto stored = (*peer)->execute_raw(
        "INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, notes, kot_printed, "
        "printed_quantity, kot_status, created_at, updated_at, server_id, deleted_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, 0, NULL, ?, ?, ?, ?)",
        values);
    EXPECT_TRUE(stored.ok()) << line["id"] << ": " << (stored.ok() ? "" : stored.error().shown());
  }
  auto removed = (*peer)->execute_raw("SELECT id FROM order_items WHERE deleted_at IS NOT NULL ORDER BY id", {});
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(ids(*removed), (std::vector<std::string>{"bare", "folded", "made"}));
}

TEST_F(PullTest, DuplicatedSinceIsRefusedInPlainTextBeforeTheToken) {
  start(kToken, "R1");
  for (const HttpHeaders& headers : {auth(), HttpHeaders{}}) {
    auto reply = pull("?since=1&since=2", headers);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    EXPECT_EQ(reply->header("Content-Type").rfind("text/plain", 0), 0u);
    EXPECT_FALSE(body_of(reply).is_object());
    EXPECT_NE(reply->body.find("since"), std::string::npos);
  }
}

// A pull reads the rows and the queue only past its cursor, through their time indexes, and a
// removed line's queue rows by the line: never every line or queue row the hub holds.
TEST_F(PullTest, TheQueueIsReadThroughItsIndexesOnly) {
  for (const bool one_restaurant : {true, false}) {
    const PullStatements statements = pull_statements(one_restaurant);
    for (const std::string& sql : {statements.orders, statements.order_items, statements.removed_lines}) {
      std::string plan;
      for (const json& step : rows("EXPLAIN QUERY PLAN " + sql)) plan += step["detail"].get<std::string>() + "\n";
      EXPECT_NE(plan.find("sync_queue USING INDEX idx_sync_queue_type_created (entity_type=? AND created_at>?)"),
                std::string::npos)
          << plan;
      EXPECT_EQ(plan.find("SCAN "), std::string::npos) << plan;
      EXPECT_EQ(plan.find("(restaurant_id=?)"), std::string::npos) << plan;
      EXPECT_EQ(plan.find("(entity_type=?)\n"), std::string::npos) << plan;  // a walk of one type's whole queue
    }
  }
}

TEST_F(PullTest, ReadFailureAnswers500WithTheEngineText) {
  start(kToken, "R1");
  db_->poison_connection_for_test();
  auto reply = pull();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 500);
  EXPECT_EQ(body_of(reply), error_reply("Database mutex poisoned"));
}

}  // namespace
}  // namespace tamrix::mesh::testing
