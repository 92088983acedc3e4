// What no honest terminal sends, and what the hub's own page may have stored oddly: the hub answers
// the call with a refusal (400, 403) or its own failure (500), never takes the input as something
// else, and the next call of every caller works.
#include <string>

#include "mesh/protocol.h"
#include "mesh/push.h"
#include "mesh_test_support.h"

namespace tamrix::mesh::testing {
namespace {

// Starts a hub for restaurant R1 before each test. The tests seed odd rows straight into its
// database, push a body, then compare both the reply and the stored rows. expect_hub_usable adds
// orders of its own, so any check that counts or reads rows has to come before it.
class PushHostileTest : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    start(kToken, "R1");
  }
  // Whatever the last call met, the database still answers the page, a push and a pull.
  void expect_hub_usable() {
    run_sql("INSERT INTO orders (id, restaurant_id, order_number, created_at, updated_at, status) "
            "VALUES ('after', 'R1', 99, 1, 1, 'ACTIVE')");
    auto pushed = push({{"orders", {order_row("next")}}, {"orderItems", json::array()}});
    // A failed ASSERT leaves only this helper, not the test that called it, which is why the tests
    // call it as their last step.
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->status, 200) << pushed->body;
    auto pulled = pull("?since=0");
    ASSERT_TRUE(pulled);
    EXPECT_EQ(pulled->status, 200) << pulled->body;
  }
};

TEST_F(PushHostileTest, AQueueRowStoredAsABlobNeitherBreaksThePushNorPoisonsTheDatabase) {
  // The page removed line "gone" from a live bill; its queue rows' payload and operation were
  // written as BLOBs. A pushed copy of the line makes the hub read them.
  run_sql("INSERT INTO orders (id, restaurant_id, order_number, created_at, updated_at, status) "
          "VALUES ('o', 'R1', 1, 1, 1, 'ACTIVE');"
          "INSERT INTO sync_queue (id, restaurant_id, entity_type, entity_id, operation, payload, created_at, synced) "
          "VALUES ('q1', 'R1', 'order_items', 'gone', CAST('DELETE' AS BLOB), "
          "CAST('{\"id\":\"gone\",\"order_id\":\"o\"}' AS BLOB), 5, 0),"
          "('q2', 'R1', 'order_items', 'gone', X'00FF', X'FFFE', 6, 0)");
  // The id matches the entity_id of both queue rows, and 2000 is later than their created_at of 5
  // and 6.
  json line = item_row("gone", "o", 2000);
  line["restaurant_id"] = "R1";
  // The same body goes twice: a first call that left the database in a bad state would show in the
  // second reply.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto reply = push({{"orders", json::array()}, {"orderItems", {line}}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << reply->body;
  }
  expect_hub_usable();
}

TEST_F(PushHostileTest, APaidCopyNamingNoSettleNeverReplacesThePaymentHeldHere) {
  run_sql("INSERT INTO orders (id, restaurant_id, order_number, created_at, updated_at, status, subtotal, total_amount, "
          "payment_mode, settle_id) VALUES ('p', 'R1', 1, 1, 100, 'PAID', 100, 100, 'CASH', 's1')");
  // Made at 900 against the held row's 100, so a rule that went by age alone would let this copy
  // win.
  json copy = order_row("p", 900);
  // Mode, total and settle_id all differ from the held payment, so an overwrite of any of them
  // shows in the checks below.
  copy.update({{"restaurant_id", "R1"}, {"status", "PAID"}, {"subtotal", 90}, {"total_amount", 90},
               {"payment_mode", "UPI"}, {"settle_id", nullptr}});
  auto reply = push({{"orders", {copy}}, {"orderItems", json::array()}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200) << reply->body;
  // The push as a whole succeeds; the sender learns from this list that its copy of p was not
  // taken.
  EXPECT_EQ(body_of(reply)["paidOrdersKept"], json::parse(R"([{"order_id":"p"}])"));
  const json held = rows("SELECT payment_mode, total_amount, settle_id FROM orders WHERE id = 'p'")[0];
  EXPECT_EQ(held["payment_mode"], "CASH");
  EXPECT_EQ(held["total_amount"], 100);
  EXPECT_EQ(held["settle_id"], "s1");
  EXPECT_EQ(count("orders"), 1) << "no record of a payment nobody took";
}

TEST_F(PushHostileTest, NothingOfAnotherRestaurantIsWrittenOverOrJoined) {
  // R2's order sits in the same database with updated_at 1. Both pushed rows are made at 5000, so
  // neither can be turned away merely for being older.
  run_sql("INSERT INTO orders (id, restaurant_id, order_number, created_at, updated_at, status, total_amount) "
          "VALUES ('theirs', 'R2', 1, 1, 1, 'ACTIVE', 0)");
  struct Case {
    const char* name;
    json body;
    const char* refusal;
  };
  json unnamed = order_row("theirs", 5000);  // no restaurant: read as the hub's own
  unnamed["status"] = "CANCELLED";
  json joining = item_row("mine", "theirs", 5000);
  const Case cases[] = {
      {"an order row with no restaurant over theirs", {{"orders", {unnamed}}, {"orderItems", json::array()}}, kForeignOrderText},
      {"a line onto their bill", {{"orders", json::array()}, {"orderItems", {joining}}}, kForeignItemText},
  };
  // The cases share one seed with no reset between them, which works only because a refused push
  // must leave nothing behind.
  for (const Case& c : cases) {
    auto reply = push(c.body);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, 403) << c.name;
    EXPECT_EQ(body_of(reply), error_reply(c.refusal)) << c.name;
    // CANCELLED here would mean the first case's row was written in spite of the 403.
    EXPECT_EQ(rows("SELECT status FROM orders WHERE id = 'theirs'")[0]["status"], "ACTIVE") << c.name;
    // No line was seeded, so a single stored one would be the pushed line that joined their bill.
    EXPECT_EQ(count("order_items"), 0) << c.name;
  }
  expect_hub_usable();
}

TEST_F(PushHostileTest, MembersNoHonestTerminalSendsAnswer400) {
  // Only the line is seeded, not its order o, so the order rows pushed below are new to the hub
  // while the line "held" is already there.
  run_sql("INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, created_at, updated_at) "
          "VALUES ('held', 'R1', 'o', 'm', 'Dal', 220, 1, 1, 1)");
  struct Case {
    const char* name;
    json body;
    std::string refusal;
  };
  json numbered = order_row("o");
  numbered["closed_by"] = 7;
  json long_name = order_row("o");
  // 1 << 20 is 1,048,576 bytes, far over the 200 that the refusal names.
  long_name["closed_by"] = std::string(1 << 20, 'x');
  // Shares its id with the stored line and is newer (5000 against 1), so a null let through would
  // land on the name "Dal".
  json nameless = item_row("held", "o", 5000);
  nameless["name"] = nullptr;
  json no_time = order_row("o");
  no_time["created_at"] = nullptr;
  const Case cases[] = {
      {"closed_by of another type", {{"orders", {numbered}}}, "Pushed order o has closed_by as number, not the name of who closed it"},
      {"closed_by of a megabyte", {{"orders", {long_name}}}, "Pushed order o has closed_by longer than 200 bytes, not the name of who closed it"},
      {"null in a required column of a held line", {{"orderItems", {nameless}}}, "Pushed order item held has no name"},
      {"null in a required column of a new order", {{"orders", {no_time}}}, "Pushed order o has no created_at"},
  };
  for (const Case& c : cases) {
    auto reply = push(c.body);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, 400) << c.name << ": " << reply->body;
    EXPECT_EQ(body_of(reply), error_reply(c.refusal)) << c.name;
  }
  // Read after all four refusals: the stored line still has its name.
  EXPECT_EQ(rows("SELECT name FROM order_items WHERE id = 'held'")[0]["name"], "Dal");
  // The counterpart to the refusals: the same order with an 18-byte string in closed_by is
  // accepted, so the 400s above hang on the member's value and not on the rest of the row.
  json named = order_row("o");
  named["closed_by"] = "Asha on Terminal B";
  auto reply = push({{"orders", {named}}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200) << reply->body;
  expect_hub_usable();
}

}  // namespace
}  // namespace tamrix::mesh::testing
