// Pull: the changed orders and items of the active restaurant, the `since` rules and the
// undecodable query.
#include "mesh/protocol.h"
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
  EXPECT_EQ(body["orderItems"][1],
            json::parse(R"({"id":"gone","restaurant_id":"R1","order_id":"o1","deleted_at":5000,"updated_at":5000})"));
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
