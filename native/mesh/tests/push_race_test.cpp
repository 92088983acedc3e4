// Two cashiers acting on one order between exchanges, judged by the hub in every order they can
// happen in: the hub's cashier first (its change is on the hub when the push arrives), the other
// terminal's cashier first (its change is older than the hub's), or both at once. Whatever the
// order, every payment that reaches the hub stays on record once, the paid bill holds what its
// cashier collected, no dish is billed twice or nowhere, and no race is refused.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "mesh/protocol.h"
#include "mesh/push.h"
#include "net/event_emitter.h"
#include "mesh_test_support.h"

namespace tamrix::mesh::testing {
namespace {

struct AppliedEvents : net::EventEmitter {
  void emit(const std::string& event, const json& payload) override {
    if (event == kHubExchangeAppliedEvent) sent.push_back(payload);
  }
  json sent = json::array();
};

// Order X on table T12: Dal 220 and 3 Naan at 52.50, sent by B and held by both terminals.
constexpr const char* kSeed =
    "DELETE FROM orders; DELETE FROM order_items; DELETE FROM sync_queue; DELETE FROM unbilled_line_notices;"
    "INSERT INTO orders (id, restaurant_id, order_number, table_id, created_at, updated_at, status, subtotal, total_amount) "
    "VALUES ('x', 'R1', 1, 't12', 1, 300, 'ACTIVE', 377.5, 377.5);"
    "INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, printed_quantity, "
    "created_at, updated_at) VALUES ('dal', 'R1', 'x', 'm-dal', 'Dal', 220, 1, 1, 1, 300),"
    "('naan', 'R1', 'x', 'm-naan', 'Naan', 52.5, 3, 3, 1, 300);";

class PushRaceTest : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    state_->events = events_;
    start(kToken, "R1");
  }
  // B's settle of X at `at`: what it collected and the lines it billed.
  static json settle(std::int64_t at, const json& billed = json::parse(R"([{"id":"dal","quantity":1},{"id":"naan","quantity":3}])"),
                     double total = 377.5, const std::string& settle_id = "settle-b") {
    json order = order_row("x", at);
    order.update({{"restaurant_id", "R1"}, {"status", "PAID"}, {"subtotal", total}, {"total_amount", total},
                  {"payment_mode", "CASH"}, {"settle_id", settle_id}, {"settled_by", "Ravi on Terminal B"},
                  {"table_id", "t12"}, {"server_id", "x"}, {"billed_lines", billed}});
    return order;
  }
  static json line(const std::string& id, const std::string& order, const std::string& dish, double price, double quantity,
                   std::int64_t at) {
    return {{"id", id},     {"restaurant_id", "R1"}, {"order_id", order},   {"menu_item_id", dish}, {"name", dish},
            {"price", price}, {"quantity", quantity}, {"created_at", 1},    {"updated_at", at}};
  }
  // Every live line: where each dish is billed.
  json live_lines() const {
    return rows("SELECT i.order_id, i.id, i.quantity FROM order_items i JOIN orders o ON o.id = i.order_id "
                "WHERE i.deleted_at IS NULL AND o.status NOT IN ('CANCELLED', 'VOIDED') ORDER BY i.order_id, i.id");
  }
  json orders() const { return rows("SELECT id, status, total_amount FROM orders ORDER BY id"); }

  std::shared_ptr<AppliedEvents> events_ = std::make_shared<AppliedEvents>();
};

// The other cashier changed X on the hub (lowered, split, moved, removed a dish) before or after B
// settled it without seeing that change: the settle stands as collected, the dish comes back to
// the paid bill and off any bill split from it, a live bill left with nothing is cancelled, and
// the hub's cashier is told.
TEST_F(PushRaceTest, AChangeTheSettleNeverSawIsSetBackToWhatWasCollected) {
  struct Case {
    const char* name;
    const char* hub_change;
    std::int64_t settled_at;  // before (500) or after (700) the hub's change at 600
    json live_after;
    json orders_after;
  };
  const json paid = json::parse(R"([{"order_id":"x","id":"dal","quantity":1},{"order_id":"x","id":"naan","quantity":3}])");
  const json only_x = json::parse(R"([{"id":"x","status":"PAID","total_amount":377.5}])");
  const json x_and_cancelled_y =
      json::parse(R"([{"id":"x","status":"PAID","total_amount":377.5},{"id":"y","status":"CANCELLED","total_amount":0.0}])");
  const char* split_share =
      "INSERT INTO orders (id, restaurant_id, order_number, table_id, parent_order_id, created_at, updated_at, status, subtotal, "
      "total_amount) VALUES ('y', 'R1', 2, 't12', 'x', 600, 600, 'ACTIVE', 52.5, 52.5);"
      "INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, created_at, updated_at) "
      "VALUES ('share', 'R1', 'y', 'm-naan', 'Naan', 52.5, 1, 600, 600);"
      "UPDATE order_items SET quantity = 2, updated_at = 600 WHERE id = 'naan';";
  const char* moved =
      "INSERT INTO orders (id, restaurant_id, order_number, table_id, created_at, updated_at, status, subtotal, total_amount) "
      "VALUES ('y', 'R1', 2, 't9', 600, 600, 'ACTIVE', 157.5, 157.5);"
      "UPDATE order_items SET order_id = 'y', updated_at = 600 WHERE id = 'naan';";
  const Case cases[] = {
      {"lowered, hub first", "UPDATE order_items SET quantity = 2, updated_at = 600 WHERE id = 'naan';", 700, paid, only_x},
      {"lowered, terminal first", "UPDATE order_items SET quantity = 2, updated_at = 600 WHERE id = 'naan';", 500, paid, only_x},
      {"removed", "UPDATE order_items SET deleted_at = 600, updated_at = 600 WHERE id = 'dal';", 500, paid, only_x},
      {"split a share off, hub first", split_share, 700, paid, x_and_cancelled_y},
      {"split a share off, terminal first", split_share, 500, paid, x_and_cancelled_y},
      {"moved to another table", moved, 500, paid, x_and_cancelled_y},
  };
  for (const Case& c : cases) {
    run_sql(kSeed);
    run_sql(c.hub_change);
    events_->sent = json::array();
    const auto reply = push({{"orders", {settle(c.settled_at)}}, {"orderItems", json::array()}});
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, 200) << c.name;
    EXPECT_EQ(live_lines(), c.live_after) << c.name;
    EXPECT_EQ(orders(), c.orders_after) << c.name;
    EXPECT_EQ(count("unbilled_line_notices"), 0) << c.name;
    ASSERT_EQ(events_->sent.size(), 1u) << c.name;
    ASSERT_EQ(events_->sent[0]["linesRestored"].size(), 1u) << c.name;
    // With when the change set back was made, so the terminal that made it knows it.
    EXPECT_EQ(events_->sent[0]["linesRestored"][0]["changed_at"], 600) << c.name;
  }
}

// A cancel and a settle of one order on two terminals: the payment stands whichever came first,
// and the cashier who cancelled is told; only the terminal that holds the very settle voids it.
TEST_F(PushRaceTest, APaymentIsNeverUndoneByACancelThatDidNotSeeIt) {
  // The hub's cashier cancelled; B's settle arrives (older or newer than the cancel).
  for (const std::int64_t settled_at : {500, 700}) {
    run_sql(kSeed);
    run_sql("UPDATE orders SET status = 'CANCELLED', updated_at = 600 WHERE id = 'x';");
    events_->sent = json::array();
    EXPECT_EQ(body_of(push({{"orders", {settle(settled_at)}}, {"orderItems", json::array()}})), json({{"success", true}, {"exchange", kMeshExchangeVersion}}));
    EXPECT_EQ(orders(), json::parse(R"([{"id":"x","status":"PAID","total_amount":377.5}])")) << settled_at;
    // A cancel that names nobody who made it (an older terminal's) is told on the hub.
    EXPECT_EQ(events_->sent[0]["cancelsOverruled"], json::parse(R"([{"order_id":"x","closed_by":""}])")) << settled_at;
  }

  // The hub's cashier settled; B's cancel arrives: kept paid, B told, the paid copy stamped anew
  // so B takes it back at its next pull.
  for (const char* status : {"CANCELLED", "VOIDED"}) {
    run_sql(kSeed);
    run_sql("UPDATE orders SET status = 'PAID', settle_id = 'settle-a', payment_mode = 'UPI', updated_at = 500 WHERE id = 'x';");
    json cancel = order_row("x", 600);
    cancel.update({{"restaurant_id", "R1"}, {"status", status}, {"total_amount", 377.5}});
    EXPECT_EQ(body_of(push({{"orders", {cancel}}, {"orderItems", json::array()}})),
              json::parse(R"({"success":true,"exchange":2,"paidOrdersKept":[{"order_id":"x"}]})"))
        << status;
    EXPECT_EQ(rows("SELECT status, payment_mode, updated_at > 600 AS stamped FROM orders"),
              json::parse(R"([{"status":"PAID","payment_mode":"UPI","stamped":1}])"))
        << status;
  }

  // The terminal that holds the settle voids its own bill.
  run_sql(kSeed);
  run_sql("UPDATE orders SET status = 'PAID', settle_id = 'settle-b', updated_at = 500 WHERE id = 'x';");
  json voided = settle(600);
  voided["status"] = "VOIDED";
  voided.erase("billed_lines");
  EXPECT_EQ(body_of(push({{"orders", {voided}}, {"orderItems", json::array()}})), json({{"success", true}, {"exchange", kMeshExchangeVersion}}));
  EXPECT_EQ(rows("SELECT status FROM orders"), json::parse(R"([{"status":"VOIDED"}])"));
}

// B settled X and then refunded a dish with its own Edit Bill, both before the exchange: the
// refund applies after the settle, whichever copy the hub holds.
TEST_F(PushRaceTest, TheSettlingTerminalsOwnEditAppliesAfterItsSettle) {
  run_sql(kSeed);
  json edited = settle(800, json::parse(R"([{"id":"dal","quantity":1},{"id":"naan","quantity":3}])"), 105);
  const json dal_removed = {{"id", "dal"}, {"restaurant_id", "R1"}, {"order_id", "x"}, {"deleted_at", 800}, {"updated_at", 800}};
  EXPECT_EQ(body_of(push({{"orders", {edited}}, {"orderItems", {dal_removed, line("naan", "x", "m-naan", 52.5, 2, 800)}}})),
            json({{"success", true}, {"exchange", kMeshExchangeVersion}}));
  EXPECT_EQ(live_lines(), json::parse(R"([{"order_id":"x","id":"naan","quantity":2}])"));
  EXPECT_EQ(orders(), json::parse(R"([{"id":"x","status":"PAID","total_amount":105.0}])"));
  EXPECT_EQ(count("unbilled_line_notices"), 0);

  // The same when the hub's cashier had settled X too: B's payment is recorded as B holds it now.
  run_sql(kSeed);
  run_sql("UPDATE orders SET status = 'PAID', settle_id = 'settle-a', updated_at = 500 WHERE id = 'x';");
  EXPECT_EQ(body_of(push({{"orders", {edited}}, {"orderItems", {dal_removed, line("naan", "x", "m-naan", 52.5, 2, 800)}}}))["paidTwice"].size(),
            1u);
  EXPECT_EQ(live_lines(), json::parse(R"([{"order_id":"dup_x_settle-b","id":"dup_x_settle-b_naan","quantity":2},)"
                                      R"({"order_id":"x","id":"dal","quantity":1},{"order_id":"x","id":"naan","quantity":3}])"));
  EXPECT_EQ(orders(), json::parse(R"([{"id":"dup_x_settle-b","status":"PAID","total_amount":105.0},{"id":"x","status":"PAID","total_amount":377.5}])"));
}

// X paid by B's settle and held alike by both terminals. The hub's manager lowers its Naan to 2 with
// Edit Bill; B's manager, not having seen that, edits the same bill from what it was: takes the Dal
// off and adds a Chai. The edit at the hub first stands, whenever each was made, and B is told.
TEST_F(PushRaceTest, TwoEditsOfOnePaidBillTheFirstAtTheHubStands) {
  struct Case {
    const char* name;
    bool hub_edited;
    std::int64_t b_at;
    std::optional<double> base;
    const char* lines;  // every line of X as the hub holds it, removed ones too
    double total;
    bool told;
    const char* undone = nullptr;  // the hub's manager "voided" or "deleted" the bill instead
  };
  constexpr const char* kUntouched =
      R"([{"id":"chai","quantity":1,"removed":1},{"id":"dal","quantity":1,"removed":0},{"id":"naan","quantity":3,"removed":0}])";
  const Case cases[] = {
      {"hub's edit first, B's later", true, 700, 377.5,
       R"([{"id":"chai","quantity":1,"removed":1},{"id":"dal","quantity":1,"removed":0},{"id":"naan","quantity":2,"removed":0}])", 325, true},
      {"hub's edit first, B's earlier", true, 500, 377.5,
       R"([{"id":"chai","quantity":1,"removed":1},{"id":"dal","quantity":1,"removed":0},{"id":"naan","quantity":2,"removed":0}])", 325, true},
      {"nobody else edited it", false, 700, 377.5,
       R"([{"id":"chai","quantity":1,"removed":0},{"id":"dal","quantity":1,"removed":1},{"id":"naan","quantity":3,"removed":0}])", 197.5, false},
      {"a previous release sends no start", true, 700, std::nullopt,
       R"([{"id":"chai","quantity":1,"removed":0},{"id":"dal","quantity":1,"removed":1},{"id":"naan","quantity":3,"removed":0}])", 197.5, false},
      // The hub's manager voided or deleted the bill instead: that stands, with the bill as it was.
      {"hub voided it, B edited later", true, 700, 377.5, kUntouched, 377.5, true, "voided"},
      {"hub voided it, B edited earlier", true, 500, 377.5, kUntouched, 377.5, true, "voided"},
      {"hub voided it, a previous release's edit", true, 700, std::nullopt, kUntouched, 377.5, false, "voided"},
      {"hub deleted it, B edited later", true, 700, 377.5, kUntouched, 377.5, true, "deleted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run_sql(kSeed);
    run_sql("UPDATE orders SET status = 'PAID', settle_id = 'settle-b', payment_mode = 'CASH', updated_at = 400 WHERE id = 'x';");
    if (c.undone != nullptr && std::string(c.undone) == "voided") {
      run_sql("UPDATE orders SET status = 'VOIDED', closed_by = 'Meera on Terminal A', updated_at = 600 WHERE id = 'x';");
    } else if (c.undone != nullptr) {
      run_sql("UPDATE orders SET deleted_at = 600, updated_at = 600 WHERE id = 'x';");
    } else if (c.hub_edited) {
      run_sql("UPDATE order_items SET quantity = 2, updated_at = 600 WHERE id = 'naan';"
              "UPDATE orders SET subtotal = 325, total_amount = 325, updated_at = 600 WHERE id = 'x';");
    }
    json edited = settle(c.b_at, json::parse(R"([{"id":"dal","quantity":1},{"id":"naan","quantity":3}])"), 197.5);
    edited.erase("billed_lines");
    if (c.base) edited["base_total"] = *c.base;
    const json dal_removed = {{"id", "dal"}, {"restaurant_id", "R1"}, {"order_id", "x"}, {"deleted_at", c.b_at}, {"updated_at", c.b_at}};
    json expected = {{"success", true}, {"exchange", kMeshExchangeVersion}};
    if (c.told) expected["billEditsRefused"] = json::array({{{"order_id", "x"}, {"total_amount", 197.5}}});
    if (c.told && c.undone != nullptr) expected["billEditsRefused"][0]["undone"] = c.undone;
    EXPECT_EQ(body_of(push({{"orders", {edited}},
                            {"orderItems", {dal_removed, line("naan", "x", "m-naan", 52.5, 3, c.b_at), line("chai", "x", "m-chai", 40, 1, c.b_at)}}})),
              expected);
    EXPECT_EQ(rows("SELECT id, quantity, deleted_at IS NOT NULL AS removed FROM order_items WHERE order_id = 'x' ORDER BY id"),
              json::parse(c.lines));
    const bool voided = c.undone != nullptr && std::string(c.undone) == "voided";
    const bool deleted = c.undone != nullptr && !voided;
    EXPECT_EQ(rows("SELECT total_amount, status, deleted_at IS NOT NULL AS deleted FROM orders WHERE id = 'x'"),
              json::array({{{"total_amount", c.total}, {"status", voided ? "VOIDED" : "PAID"}, {"deleted", deleted ? 1 : 0}}}));
    EXPECT_EQ(count("unbilled_line_notices"), 0);
    // B takes the bill and each of its lines back at its next pull.
    if (c.told || c.undone != nullptr) {
      EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM order_items WHERE order_id = 'x' AND updated_at <= 700"), json::parse(R"([{"n":0}])"));
      EXPECT_GT(rows("SELECT updated_at FROM orders WHERE id = 'x'")[0]["updated_at"].get<std::int64_t>(), 700);
    }
  }
}

// X paid by B's settle; the hub's manager lowers its Naan with Edit Bill, and B's manager, not
// having seen that, deletes the bill as it was: the edit reached the hub first and stands, the bill
// and its lines stay, and B is told. A deletion made from the total the hub holds goes through.
TEST_F(PushRaceTest, ADeletionOfABillAnotherTerminalEditedFirstIsRefused) {
  struct Case {
    const char* name;
    const char* hub_edit;  // what the hub's cashier changed of the paid bill first (at 600)
    std::int64_t deleted_at;
    bool stands;
  };
  const Case cases[] = {
      {"the hub edited its total first", "UPDATE order_items SET quantity = 2, updated_at = 600 WHERE id = 'naan';"
                                         "UPDATE orders SET subtotal = 325, total_amount = 325, updated_at = 600 WHERE id = 'x';",
       700, false},
      {"nobody else edited it", "", 700, true},
      // The edit left the total the manager deleted: the deletion is of that payment still, made
      // before the edit but reaching the hub after it.
      {"the hub edited its payment mode after", "UPDATE orders SET payment_mode = 'UPI', updated_at = 600 WHERE id = 'x';"
                                                "UPDATE order_items SET notes = 'less oil', updated_at = 600 WHERE id = 'naan';",
       500, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run_sql(kSeed);
    run_sql("UPDATE orders SET status = 'PAID', settle_id = 'settle-b', payment_mode = 'CASH', updated_at = 400 WHERE id = 'x';");
    run_sql(c.hub_edit);
    json deleted = settle(c.deleted_at);
    deleted.erase("billed_lines");
    deleted["deleted_at"] = c.deleted_at;
    deleted["base_total"] = 377.5;
    const auto removed = [&](const char* id) {
      return json{{"id", id}, {"restaurant_id", "R1"}, {"order_id", "x"}, {"deleted_at", c.deleted_at}, {"updated_at", c.deleted_at}};
    };
    json expected = {{"success", true}, {"exchange", kMeshExchangeVersion}};
    if (!c.stands) {
      expected["billEditsRefused"] = json::array({{{"order_id", "x"}, {"total_amount", 377.5}, {"deleting", true}}});
    }
    EXPECT_EQ(body_of(push({{"orders", {deleted}}, {"orderItems", {removed("dal"), removed("naan")}}})), expected);
    EXPECT_EQ(rows("SELECT deleted_at IS NOT NULL AS deleted, total_amount FROM orders WHERE id = 'x'"),
              json::array({{{"deleted", c.stands ? 1 : 0}, {"total_amount", c.stands ? 377.5 : 325.0}}}));
    EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM order_items WHERE order_id = 'x' AND deleted_at IS NULL")[0]["n"], c.stands ? 0 : 2);
    // What changed is stamped past what the other terminals pulled, so they take it.
    EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM orders WHERE id = 'x' AND updated_at < 600")[0]["n"], 0);
    EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM order_items WHERE order_id = 'x' AND updated_at < 600")[0]["n"], 0);
  }
}

// B, not yet told the hub's cashier settled X, split its Naan off onto a new bill: the paid bill
// keeps them, the new bill gets no copy of them, and is cancelled rather than left live and empty.
TEST_F(PushRaceTest, AStaleSplitOfAPaidBillLeavesNoLiveBill) {
  const json whole_move = {{"orders", {[] {
                              json child = order_row("z", 700);
                              child.update({{"restaurant_id", "R1"}, {"parent_order_id", "x"}, {"table_id", "t12"},
                                            {"total_amount", 157.5}, {"subtotal", 157.5}});
                              return child;
                            }()}},
                           {"orderItems", {line("naan", "z", "m-naan", 52.5, 3, 700)}}};
  json partial = whole_move;
  partial["orderItems"] = {line("naan", "x", "m-naan", 52.5, 2, 700), line("share", "z", "m-naan", 52.5, 1, 700)};
  for (const json& body : {whole_move, partial}) {
    run_sql(kSeed);
    run_sql("UPDATE orders SET status = 'PAID', settle_id = 'settle-a', updated_at = 600 WHERE id = 'x';");
    const auto reply = push(body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(live_lines(), json::parse(R"([{"order_id":"x","id":"dal","quantity":1},{"order_id":"x","id":"naan","quantity":3}])"));
    EXPECT_EQ(rows("SELECT status FROM orders WHERE id = 'z'"), json::parse(R"([{"status":"CANCELLED"}])"));
  }
}

// Two terminals each splitting Naan off X between exchanges: each split moves what it moved, so
// the dish is billed once over X and the bills split off it, whichever split or raise came first;
// a split that finds less left than it moved carries only that, and its terminal is told.
TEST_F(PushRaceTest, TwoSplitsOfOneDishBillItOnce) {
  struct Case {
    const char* name;
    const char* at_hub;  // what the hub holds when B's split arrives
    double b_left;       // what B left of the Naan on X
    double b_moved;      // and moved to Z
    std::int64_t b_at;
    const char* lines;   // every live line after B's push
    const char* shortened;
  };
  constexpr const char* kHubSplitOne =
      "INSERT INTO orders (id, restaurant_id, order_number, table_id, parent_order_id, created_at, updated_at, status, total_amount) "
      "VALUES ('y', 'R1', 2, 't12', 'x', 600, 600, 'ACTIVE', 52.5);"
      "UPDATE order_items SET quantity = 2, updated_at = 600 WHERE id = 'naan';"
      "INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, created_at, updated_at) "
      "VALUES ('share-a', 'R1', 'y', 'm-naan', 'Naan', 52.5, 1, 600, 600);";
  constexpr const char* kHubSplitTwo =
      "INSERT INTO orders (id, restaurant_id, order_number, table_id, parent_order_id, created_at, updated_at, status, total_amount) "
      "VALUES ('y', 'R1', 2, 't12', 'x', 600, 600, 'ACTIVE', 105);"
      "UPDATE order_items SET quantity = 1, updated_at = 600 WHERE id = 'naan';"
      "INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, created_at, updated_at) "
      "VALUES ('share-a', 'R1', 'y', 'm-naan', 'Naan', 52.5, 2, 600, 600);";
  constexpr const char* kHubMovedAll =
      "INSERT INTO orders (id, restaurant_id, order_number, table_id, parent_order_id, created_at, updated_at, status, total_amount) "
      "VALUES ('y', 'R1', 2, 't12', 'x', 600, 600, 'ACTIVE', 157.5);"
      "UPDATE order_items SET order_id = 'y', updated_at = 600 WHERE id = 'naan';"
      "UPDATE orders SET subtotal = 220, total_amount = 220, updated_at = 600 WHERE id = 'x';";
  constexpr const char* kHubRemoved =
      "UPDATE order_items SET deleted_at = 600, updated_at = 600 WHERE id = 'naan';"
      "UPDATE orders SET subtotal = 220, total_amount = 220, updated_at = 600 WHERE id = 'x';";
  // The hub's own page removes a line from its table; its queue rows are all that is left of it.
  constexpr const char* kHubPageRemoved =
      "DELETE FROM order_items WHERE id = 'naan';"
      "INSERT INTO sync_queue (id, restaurant_id, entity_type, entity_id, operation, payload, created_at, synced) VALUES "
      "('naan-made', 'R1', 'order_items', 'naan', 'CREATE', '{\"id\":\"naan\",\"order_id\":\"x\",\"menu_item_id\":\"m-naan\","
      "\"name\":\"Naan\",\"price\":52.5,\"quantity\":3}', 2, 0),"
      "('naan-removed', 'R1', 'order_items', 'naan', 'DELETE', '{\"id\":\"naan\",\"order_id\":\"x\"}', 600, 0);"
      "UPDATE orders SET subtotal = 220, total_amount = 220, updated_at = 600 WHERE id = 'x';";
  const Case cases[] = {
      {"hub's split first, B's newer", kHubSplitOne, 2, 1, 700,
       R"([{"order_id":"x","id":"dal","quantity":1},{"order_id":"x","id":"naan","quantity":1},)"
       R"({"order_id":"y","id":"share-a","quantity":1},{"order_id":"z","id":"share-b","quantity":1}])", nullptr},
      {"hub's split newer than B's", kHubSplitOne, 2, 1, 500,
       R"([{"order_id":"x","id":"dal","quantity":1},{"order_id":"x","id":"naan","quantity":1},)"
       R"({"order_id":"y","id":"share-a","quantity":1},{"order_id":"z","id":"share-b","quantity":1}])", nullptr},
      {"B moves more than is left", kHubSplitTwo, 1, 2, 700,
       R"([{"order_id":"x","id":"dal","quantity":1},{"order_id":"y","id":"share-a","quantity":2},)"
       R"({"order_id":"z","id":"share-b","quantity":1}])", R"([{"id":"share-b","order_id":"z"}])"},
      {"the hub's cashier moved the whole Naan to a new bill", kHubMovedAll, 2, 1, 700,
       R"([{"order_id":"x","id":"dal","quantity":1},{"order_id":"y","id":"naan","quantity":3}])", R"([{"id":"share-b","order_id":"z"}])"},
      {"the hub's cashier removed the Naan", kHubRemoved, 2, 1, 700,
       R"([{"order_id":"x","id":"dal","quantity":1}])", R"([{"id":"share-b","order_id":"z"}])"},
      {"the hub's page removed the Naan", kHubPageRemoved, 2, 1, 700,
       R"([{"order_id":"x","id":"dal","quantity":1}])", R"([{"id":"share-b","order_id":"z"}])"},
      {"hub raised the Naan meanwhile", "UPDATE order_items SET quantity = 4, updated_at = 600 WHERE id = 'naan';", 2, 1, 700,
       R"([{"order_id":"x","id":"dal","quantity":1},{"order_id":"x","id":"naan","quantity":3},)"
       R"({"order_id":"z","id":"share-b","quantity":1}])", nullptr},
      {"no other change", "", 2, 1, 700,
       R"([{"order_id":"x","id":"dal","quantity":1},{"order_id":"x","id":"naan","quantity":2},)"
       R"({"order_id":"z","id":"share-b","quantity":1}])", nullptr},
  };
  // B's push as it arrives whole (its lines in either order: a terminal sends them as its table
  // reads them), and as it arrives again after the hub lost power having committed only its first
  // rows (the new bill; the new bill and B's first line).
  for (const Case& c : cases) {
    for (const std::size_t landed : {0, 1, 2}) {
    for (const bool share_first : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + ", rows landed before a cut: " + std::to_string(landed) +
                   (share_first ? ", the new line first" : ""));
      run_sql(kSeed);
      run_sql(c.at_hub);
      json child = order_row("z", c.b_at);
      // A split makes its bill and the lines on it at one moment.
      child.update({{"restaurant_id", "R1"}, {"parent_order_id", "x"}, {"table_id", "t12"}, {"created_at", c.b_at}});
      json share = line("share-b", "z", "m-naan", 52.5, c.b_moved, c.b_at);
      share["created_at"] = c.b_at;
      json items = {line("naan", "x", "m-naan", 52.5, c.b_left, c.b_at), share};
      if (share_first) std::swap(items[0], items[1]);
      json body = {{"orders", {child}}, {"orderItems", items}};
      // A terminal sends the bill it split from too, totalled anew.
      if (c.at_hub == kHubMovedAll || c.at_hub == kHubRemoved || c.at_hub == kHubPageRemoved) {
        json parent = order_row("x", c.b_at);
        parent.update({{"restaurant_id", "R1"}, {"table_id", "t12"}, {"status", "ACTIVE"}, {"subtotal", 325}, {"total_amount", 325}});
        body["orders"].push_back(parent);
      }
      if (landed > 0) {
        json cut = {{"orders", body["orders"]}, {"orderItems", json::array()}};
        for (std::size_t row = 1; row < landed; ++row) cut["orderItems"].push_back(body["orderItems"][row - 1]);
        EXPECT_EQ(push(cut)->status, 200);
      }
      json expected = {{"success", true}, {"exchange", kMeshExchangeVersion}};
      if (c.shortened != nullptr) expected["splitsShortened"] = json::parse(c.shortened);
      EXPECT_EQ(body_of(push(body)), expected);
      EXPECT_EQ(live_lines(), json::parse(c.lines));
      // Sent again (its answer lost), the split is the one already taken, and told again.
      EXPECT_EQ(body_of(push(body)), expected);
      EXPECT_EQ(live_lines(), json::parse(c.lines));
      // Each live bill adds up to what it holds, and none is left with nothing.
      EXPECT_EQ(rows("SELECT id FROM orders o WHERE status = 'ACTIVE' AND ABS(total_amount - (SELECT COALESCE(SUM(price * quantity), 0) "
                     "FROM order_items i WHERE i.order_id = o.id AND i.deleted_at IS NULL)) > 0.001"),
                json::array());
      EXPECT_EQ(rows("SELECT id FROM orders o WHERE status = 'ACTIVE' AND NOT EXISTS "
                     "(SELECT 1 FROM order_items i WHERE i.order_id = o.id AND i.deleted_at IS NULL)"),
                json::array());
    }
    }
  }
}

// A dish added to a bill just split off, in the same exchange, is the new bill's own: the bill it
// was split from keeps its own line of that dish.
TEST_F(PushRaceTest, ADishAddedToABillSplitOffIsNotTakenOffTheOther) {
  run_sql(kSeed);
  json child = order_row("z", 700);
  child.update({{"restaurant_id", "R1"}, {"parent_order_id", "x"}, {"table_id", "t12"}, {"created_at", 700}});
  json share = line("share-b", "z", "m-naan", 52.5, 1, 700);
  share["created_at"] = 700;
  json added = line("dal-z", "z", "m-dal", 220, 1, 800);
  added["created_at"] = 800;
  EXPECT_EQ(push({{"orders", {child}}, {"orderItems", {line("naan", "x", "m-naan", 52.5, 2, 700), share, added}}})->status, 200);
  EXPECT_EQ(live_lines(), json::parse(R"([{"order_id":"x","id":"dal","quantity":1},{"order_id":"x","id":"naan","quantity":2},)"
                                      R"({"order_id":"z","id":"dal-z","quantity":1},{"order_id":"z","id":"share-b","quantity":1}])"));
}

// The hub's cashier moved the Naan of X to a new bill Y and collected for it; B's settle of X
// billed it too. The Naan stays on Y, X gets a copy at what B billed, and both payments stay.
TEST_F(PushRaceTest, ALineOnABillAnotherSettlePaidIsNeverTakenOffIt) {
  run_sql(kSeed);
  run_sql("INSERT INTO orders (id, restaurant_id, order_number, table_id, parent_order_id, created_at, updated_at, status, "
          "settle_id, subtotal, total_amount) VALUES ('y', 'R1', 2, 't12', 'x', 600, 600, 'PAID', 'settle-hub', 157.5, 157.5);"
          "UPDATE order_items SET order_id = 'y', updated_at = 600 WHERE id = 'naan';"
          "UPDATE orders SET subtotal = 220, total_amount = 220, updated_at = 600 WHERE id = 'x';");
  const json body = {{"orders", {settle(700)}}, {"orderItems", {line("dal", "x", "m-dal", 220, 1, 300)}}};
  EXPECT_EQ(body_of(push(body)), json({{"success", true}, {"exchange", kMeshExchangeVersion}}));
  const json expected = json::parse(R"([{"order_id":"x","id":"dal","quantity":1},{"order_id":"x","id":"x_twice_naan","quantity":3},)"
                                    R"({"order_id":"y","id":"naan","quantity":3}])");
  EXPECT_EQ(live_lines(), expected);
  EXPECT_EQ(orders(), json::parse(R"([{"id":"x","status":"PAID","total_amount":377.5},{"id":"y","status":"PAID","total_amount":157.5}])"));
  // The copy reaches every terminal and the cloud, counted as sent to the kitchen.
  EXPECT_EQ(rows("SELECT printed_quantity, kot_printed, menu_item_id, price FROM order_items WHERE id = 'x_twice_naan'"),
            json::parse(R"([{"printed_quantity":3,"kot_printed":1,"menu_item_id":"m-naan","price":52.5}])"));
  EXPECT_EQ(rows("SELECT operation FROM sync_queue WHERE entity_id = 'x_twice_naan'"), json::parse(R"([{"operation":"CREATE"}])"));
  // Sent again, nothing changes and the copy is not taken off as a line the settle never billed.
  EXPECT_EQ(body_of(push(body)), json({{"success", true}, {"exchange", kMeshExchangeVersion}}));
  EXPECT_EQ(live_lines(), expected);
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM sync_queue WHERE entity_id IN ('naan', 'x_twice_naan')"), json::parse(R"([{"n":1}])"));
}

// What only the hub makes, only the hub makes: a pushed `duplicate_of` is never stored, one
// settle id on two orders makes two records, and a settle never touches another restaurant's line.
TEST_F(PushRaceTest, OnlyTheHubMakesItsOwnRecords) {
  run_sql(kSeed);
  for (const json& claimed : {json("x"), json("nowhere"), json("fake")}) {
    json order = order_row("fake", 700);
    order.update({{"restaurant_id", "R1"}, {"status", "PAID"}, {"duplicate_of", claimed}});
    EXPECT_EQ(body_of(push({{"orders", {order}}, {"orderItems", json::array()}})), json({{"success", true}, {"exchange", kMeshExchangeVersion}}));
    EXPECT_EQ(rows("SELECT duplicate_of FROM orders WHERE id = 'fake'"), json::parse(R"([{"duplicate_of":null}])"));
  }

  run_sql(kSeed);
  run_sql("INSERT INTO orders (id, restaurant_id, order_number, created_at, updated_at, status, settle_id, total_amount) VALUES "
          "('w', 'R1', 3, 1, 300, 'PAID', 'settle-a', 10);"
          "INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, created_at, updated_at) "
          "VALUES ('foreign', 'R2', 'x', 'm', 'Theirs', 5, 1, 1, 300);"
          "UPDATE orders SET status = 'PAID', settle_id = 'settle-a', updated_at = 300 WHERE id = 'x';");
  json second_w = settle(700, json::parse(R"([])"), 10, "settle-same");
  second_w["id"] = "w";
  second_w["server_id"] = "w";
  EXPECT_EQ(body_of(push({{"orders", {settle(700, json::parse(R"([{"id":"dal","quantity":1}])"), 220, "settle-same"), second_w}},
                          {"orderItems", json::array()}})),
            json::parse(R"({"success":true,"exchange":2,"paidTwice":[{"order_id":"w","duplicate_id":"dup_w_settle-same"},)"
                        R"({"order_id":"x","duplicate_id":"dup_x_settle-same"}]})"));
  EXPECT_EQ(rows("SELECT id, duplicate_of, total_amount FROM orders WHERE duplicate_of IS NOT NULL ORDER BY id"),
            json::parse(R"([{"id":"dup_w_settle-same","duplicate_of":"w","total_amount":10.0},)"
                        R"({"id":"dup_x_settle-same","duplicate_of":"x","total_amount":220.0}])"));
  // Each record is a row of its own at the cloud, never the first order's.
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM orders WHERE duplicate_of IS NOT NULL AND server_id = id"), json::parse(R"([{"n":2}])"));
  EXPECT_EQ(rows("SELECT order_id, quantity, deleted_at FROM order_items WHERE id = 'foreign'"),
            json::parse(R"([{"order_id":"x","quantity":1,"deleted_at":null}])"));

  // Sent again, the records stand as made: nothing is written or queued anew.
  const json made = rows("SELECT * FROM orders WHERE duplicate_of IS NOT NULL ORDER BY id");
  const json queued = rows("SELECT id FROM sync_queue WHERE entity_id LIKE 'dup_%' ORDER BY id");
  push({{"orders", {settle(700, json::parse(R"([{"id":"dal","quantity":1}])"), 220, "settle-same"), second_w}},
        {"orderItems", json::array()}});
  EXPECT_EQ(rows("SELECT * FROM orders WHERE duplicate_of IS NOT NULL ORDER BY id"), made);
  EXPECT_EQ(rows("SELECT id FROM sync_queue WHERE entity_id LIKE 'dup_%' ORDER BY id"), queued);
}

// A push cut after the finished orders' rows and before their lines, sent again: the finish the
// hub already holds brings its lines, whoever finished it and whatever release sent it.
TEST_F(PushRaceTest, APushSentAgainBringsTheLinesOfEveryFinishedOrder) {
  struct Case {
    const char* name;
    const char* status;
    bool this_release;
  };
  const Case cases[] = {{"voided", "VOIDED", true}, {"paid before this release", "PAID", true},
                        {"paid by the previous release", "PAID", false}};
  for (const Case& c : cases) {
    run_sql("DELETE FROM orders; DELETE FROM order_items; DELETE FROM sync_queue; DELETE FROM unbilled_line_notices;");
    json order = order_row("v", 700);
    order.update({{"restaurant_id", "R1"}, {"status", c.status}, {"total_amount", 272.5}});
    const json body = {{"orders", {order}},
                       {"orderItems", {line("v1", "v", "m-dal", 220, 1, 700), line("v2", "v", "m-naan", 52.5, 1, 700)}}};
    const HttpHeaders headers = c.this_release ? auth() : HttpHeaders{{"x-mesh-auth-token", kToken}};
    // The cut: the order's row landed, its lines did not.
    EXPECT_EQ(body_of(push({{"orders", {order}}, {"orderItems", json::array()}}, headers)), json({{"success", true}, {"exchange", kMeshExchangeVersion}})) << c.name;
    EXPECT_EQ(body_of(push(body, headers)), json({{"success", true}, {"exchange", kMeshExchangeVersion}})) << c.name;
    EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM order_items WHERE order_id = 'v' AND deleted_at IS NULL"), json::parse(R"([{"n":2}])"))
        << c.name;
    EXPECT_EQ(count("unbilled_line_notices"), 0) << c.name;
    EXPECT_EQ(count("orders"), 1) << c.name;
  }
}

// Two settles of the previous release carry no settle id: two paid copies made at different times
// are two payments, each kept; the same copy sent again is one.
TEST_F(PushRaceTest, PreviousReleaseSettlesAreEachKept) {
  run_sql(kSeed);
  const HttpHeaders previous{{"x-mesh-auth-token", kToken}};
  json first = settle(500);
  first.erase("settle_id");
  first.erase("billed_lines");
  json second = first;
  second["updated_at"] = 510;
  second["payment_mode"] = "UPI";
  EXPECT_EQ(body_of(push({{"orders", {first}}, {"orderItems", json::array()}}, previous)), json({{"success", true}, {"exchange", kMeshExchangeVersion}}));
  EXPECT_EQ(body_of(push({{"orders", {first}}, {"orderItems", json::array()}}, previous)), json({{"success", true}, {"exchange", kMeshExchangeVersion}}));
  const json twice = body_of(push({{"orders", {second}}, {"orderItems", json::array()}}, previous));
  EXPECT_EQ(twice["paidTwice"].size(), 1u);
  EXPECT_EQ(rows("SELECT payment_mode, total_amount FROM orders ORDER BY payment_mode"),
            json::parse(R"([{"payment_mode":"CASH","total_amount":377.5},{"payment_mode":"UPI","total_amount":377.5}])"));
  // The record bills the dishes the order held, once.
  EXPECT_EQ(rows("SELECT SUM(i.price * i.quantity) AS billed FROM order_items i JOIN orders o ON o.id = i.order_id "
                 "WHERE o.duplicate_of IS NOT NULL"),
            json::parse(R"([{"billed":377.5}])"));
}

// A raise of a paid line by a terminal of the previous release is noted for the hub's page to bill;
// the same push sent again (its answer was lost) notes nothing more, even once the first note was
// billed, while a later raise is noted anew.
TEST_F(PushRaceTest, APreviousReleaseRaiseSentAgainIsNotedOnce) {
  run_sql(kSeed);
  run_sql("UPDATE orders SET status = 'PAID', settle_id = 'settle-a', updated_at = 500 WHERE id = 'x';");
  const HttpHeaders previous{{"x-mesh-auth-token", kToken}};
  const json raise = {{"orders", json::array()}, {"orderItems", {line("naan", "x", "m-naan", 52.5, 6, 700)}}};
  EXPECT_EQ(body_of(push(raise, previous)), json({{"success", true}, {"exchange", kMeshExchangeVersion}}));
  run_sql("UPDATE unbilled_line_notices SET billed_at = 800;");  // the hub's page billed it
  EXPECT_EQ(body_of(push(raise, previous)), json({{"success", true}, {"exchange", kMeshExchangeVersion}}));
  EXPECT_EQ(rows("SELECT line_id, quantity FROM unbilled_line_notices"), json::parse(R"([{"line_id":"naan","quantity":3.0}])"));
  EXPECT_EQ(body_of(push({{"orders", json::array()}, {"orderItems", {line("naan", "x", "m-naan", 52.5, 7, 900)}}}, previous)),
            json({{"success", true}, {"exchange", kMeshExchangeVersion}}));
  EXPECT_EQ(count("unbilled_line_notices"), 2);
}

// A settle id sent as anything but an id's text would read as no settle and could take the first
// payment's place: the push is refused with the reason, and the first payment stays as it was.
// Null in the column's own spelling is what a terminal of this release sends for an order it holds
// no settle of, and no settle id at all is what one of the previous release sends: both are taken.
TEST_F(PushRaceTest, ASettleIdThatIsNoIdIsRefusedAndTheFirstPaymentStays) {
  struct Case {
    const char* name;
    const char* spelling;
    json settle_id;
    const char* reason;
  };
  const Case cases[] = {
      {"a number", "settle_id", 42, "Pushed order x has settle_id as a number, not the text of a settle id"},
      {"an object", "settle_id", {{"id", "settle-b"}}, "Pushed order x has settle_id as an object, not the text of a settle id"},
      {"an empty text", "settle_id", "", "Pushed order x has settle_id as empty text, not the text of a settle id"},
      {"null", "settleId", nullptr, "Pushed order x has settleId as null, not the text of a settle id"},
  };
  const json first_payment = json::parse(R"([{"id":"x","status":"PAID","total_amount":377.5,"payment_mode":"UPI","settle_id":"settle-a"}])");
  const auto held = [&] { return rows("SELECT id, status, total_amount, payment_mode, settle_id FROM orders ORDER BY id"); };
  for (const Case& c : cases) {
    run_sql(kSeed);
    run_sql("UPDATE orders SET status = 'PAID', settle_id = 'settle-a', payment_mode = 'UPI', updated_at = 500 WHERE id = 'x';");
    const json queued = rows("SELECT id FROM sync_queue ORDER BY id");
    json copy = settle(700, json::parse(R"([{"id":"dal","quantity":1}])"), 220);
    copy.erase("settle_id");
    copy[c.spelling] = c.settle_id;
    for (const HttpHeaders& headers : {auth(), HttpHeaders{{"x-mesh-auth-token", kToken}}}) {
      const auto reply = push({{"orders", {copy}}, {"orderItems", json::array()}}, headers);
      ASSERT_TRUE(reply) << c.name;
      EXPECT_EQ(reply->status, 400) << c.name;
      EXPECT_EQ(body_of(reply), error_reply(c.reason)) << c.name;
      EXPECT_EQ(held(), first_payment) << c.name;
      EXPECT_EQ(rows("SELECT id FROM sync_queue ORDER BY id"), queued) << c.name;
    }
  }

  // What honest terminals send is taken: an open order's null column, a previous release's none.
  run_sql(kSeed);
  json open = order_row("x", 650);
  open.update({{"restaurant_id", "R1"}, {"settle_id", nullptr}, {"total_amount", 377.5}});
  EXPECT_EQ(body_of(push({{"orders", {open}}, {"orderItems", json::array()}})), json({{"success", true}, {"exchange", kMeshExchangeVersion}}));
  json previous = settle(700);
  previous.erase("settle_id");
  EXPECT_EQ(body_of(push({{"orders", {previous}}, {"orderItems", json::array()}}, HttpHeaders{{"x-mesh-auth-token", kToken}})),
            json({{"success", true}, {"exchange", kMeshExchangeVersion}}));
  EXPECT_EQ(rows("SELECT status FROM orders"), json::parse(R"([{"status":"PAID"}])"));
}

// A settle of the previous release carries no settle id. Arriving over a copy paid here by a settle
// that has one, it is another payment, whatever its time: it is kept as a record of its own and the
// first payment stays on the order.
TEST_F(PushRaceTest, APreviousReleaseSettleOverAPaymentWithAnIdIsASecondPayment) {
  const HttpHeaders previous{{"x-mesh-auth-token", kToken}};
  for (const std::int64_t settled_at : {500, 650}) {
    run_sql(kSeed);
    run_sql("UPDATE orders SET status = 'PAID', settle_id = 'settle-a', payment_mode = 'UPI', updated_at = 500 WHERE id = 'x';");
    json copy = settle(settled_at);
    copy.erase("settle_id");
    copy.erase("billed_lines");
    EXPECT_EQ(body_of(push({{"orders", {copy}}, {"orderItems", json::array()}}, previous))["paidTwice"].size(), 1u) << settled_at;
    EXPECT_EQ(rows("SELECT status, payment_mode, settle_id, total_amount FROM orders WHERE id = 'x'"),
              json::parse(R"([{"status":"PAID","payment_mode":"UPI","settle_id":"settle-a","total_amount":377.5}])"))
        << settled_at;
    EXPECT_EQ(rows("SELECT payment_mode, total_amount FROM orders WHERE duplicate_of = 'x'"),
              json::parse(R"([{"payment_mode":"CASH","total_amount":377.5}])"))
        << settled_at;
  }
}

// A dish the hub's cashier moved or split off X onto a live bill that has dishes of its own goes
// back to X when B's settle (which billed it there) arrives: that live bill keeps its own dishes
// and stays open; only a bill left with no line is cancelled.
TEST_F(PushRaceTest, ALiveBillThatKeepsADishIsNotCancelledAsEmpty) {
  const char* moved =
      "INSERT INTO orders (id, restaurant_id, order_number, table_id, created_at, updated_at, status, subtotal, total_amount) "
      "VALUES ('y', 'R1', 2, 't9', 600, 600, 'ACTIVE', 187.5, 187.5);"
      "INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, created_at, updated_at) "
      "VALUES ('tea', 'R1', 'y', 'm-tea', 'Tea', 30, 1, 600, 600);"
      "UPDATE order_items SET order_id = 'y', updated_at = 600 WHERE id = 'naan';";
  const char* split_share =
      "INSERT INTO orders (id, restaurant_id, order_number, table_id, parent_order_id, created_at, updated_at, status, subtotal, "
      "total_amount) VALUES ('y', 'R1', 2, 't12', 'x', 600, 600, 'ACTIVE', 82.5, 82.5);"
      "INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, created_at, updated_at) "
      "VALUES ('share', 'R1', 'y', 'm-naan', 'Naan', 52.5, 1, 600, 600), ('tea', 'R1', 'y', 'm-tea', 'Tea', 30, 1, 600, 600);"
      "UPDATE order_items SET quantity = 2, updated_at = 600 WHERE id = 'naan';";
  for (const char* hub_change : {moved, split_share}) {
    run_sql(kSeed);
    run_sql(hub_change);
    EXPECT_EQ(push({{"orders", {settle(500)}}, {"orderItems", json::array()}})->status, 200) << hub_change;
    EXPECT_EQ(live_lines(), json::parse(R"([{"order_id":"x","id":"dal","quantity":1},{"order_id":"x","id":"naan","quantity":3},)"
                                        R"({"order_id":"y","id":"tea","quantity":1}])"))
        << hub_change;
    EXPECT_EQ(rows("SELECT status FROM orders WHERE id = 'y'"), json::parse(R"([{"status":"ACTIVE"}])")) << hub_change;
  }
}

// Two cashiers changed one value of the live bill X from what both had seen (the Naan's 3 or its
// bill, the discount's 0, X's table T12) before either exchange: the change that reached the hub
// first stands, whichever was made later, and the other terminal is told. A terminal that sends no
// starting point is taken by time, as before.
TEST_F(PushRaceTest, TwoChangesOfOneValueFromOneStartTheFirstAtTheHubStands) {
  struct LineCase {
    const char* name;
    const char* at_hub;
    double b_quantity;
    std::int64_t b_at;
    std::optional<double> base;
    double printed;        // what B's copy says the kitchen has
    const char* expected;  // the Naan as the hub holds it after B's push
    bool told;
  };
  const LineCase line_cases[] = {
      {"hub lowered, B raised earlier", "UPDATE order_items SET quantity = 2, updated_at = 600 WHERE id = 'naan';", 4, 500, 3, 3,
       R"([{"quantity":2,"printed_quantity":3}])", true},
      {"hub lowered, B raised later", "UPDATE order_items SET quantity = 2, updated_at = 600 WHERE id = 'naan';", 4, 700, 3, 3,
       R"([{"quantity":2,"printed_quantity":3}])", true},
      {"hub raised, B lowered later", "UPDATE order_items SET quantity = 4, updated_at = 600 WHERE id = 'naan';", 2, 700, 3, 3,
       R"([{"quantity":4,"printed_quantity":3}])", true},
      {"B's raise went to the kitchen", "UPDATE order_items SET quantity = 2, updated_at = 600 WHERE id = 'naan';", 4, 700, 3, 4,
       R"([{"quantity":2,"printed_quantity":4}])", true},
      {"both made the same change", "UPDATE order_items SET quantity = 4, updated_at = 600 WHERE id = 'naan';", 4, 700, 3, 3,
       R"([{"quantity":4,"printed_quantity":3}])", false},
      {"nobody else changed it", "", 2, 700, 3, 3, R"([{"quantity":2,"printed_quantity":3}])", false},
      {"the hub changed only the kitchen marks", "UPDATE order_items SET printed_quantity = 3, kot_printed = 1, updated_at = 600 WHERE id = 'naan';",
       2, 700, 3, 3, R"([{"quantity":2,"printed_quantity":3}])", false},
      {"a previous release sends no start", "UPDATE order_items SET quantity = 2, updated_at = 600 WHERE id = 'naan';", 4, 700,
       std::nullopt, 3, R"([{"quantity":4,"printed_quantity":3}])", false},
      // The hub's line changed later in another column: B's raise, made earlier, still stands.
      {"hub changed the note later, B raised earlier", "UPDATE order_items SET notes = 'less spicy', updated_at = 600 WHERE id = 'naan';",
       4, 500, 3, 3, R"([{"quantity":4,"printed_quantity":3}])", false},
      {"hub sent it to the kitchen later, B raised earlier",
       "UPDATE order_items SET printed_quantity = 3, kot_printed = 1, updated_at = 600 WHERE id = 'naan';", 4, 500, 3, 0,
       R"([{"quantity":4,"printed_quantity":3}])", false},
      // B removed the Naan (a quantity of 0 here: a removed line goes as its ids only).
      {"hub raised, B removed it later", "UPDATE order_items SET quantity = 4, updated_at = 600 WHERE id = 'naan';", 0, 700, 3, 3,
       R"([{"quantity":4,"printed_quantity":3}])", true},
      {"B removed it, nobody else changed it", "", 0, 700, 3, 3, R"([{"quantity":3,"printed_quantity":3}])", false},
  };
  for (const LineCase& c : line_cases) {
    SCOPED_TRACE(c.name);
    run_sql(kSeed);
    run_sql(c.at_hub);
    // The hub's page totals the bill it changed.
    run_sql("UPDATE orders SET total_amount = (SELECT SUM(price * quantity) FROM order_items WHERE order_id = 'x') WHERE id = 'x';");
    json naan = line("naan", "x", "m-naan", 52.5, c.b_quantity, c.b_at);
    naan["printed_quantity"] = c.printed;
    if (c.b_quantity == 0) naan = {{"id", "naan"}, {"restaurant_id", "R1"}, {"order_id", "x"}, {"deleted_at", c.b_at}, {"updated_at", c.b_at}};
    if (c.base) naan["base_quantity"] = *c.base;
    json expected = {{"success", true}, {"exchange", kMeshExchangeVersion}};
    if (c.told) {
      expected["lineChangesOverruled"] = json::array({{{"id", "naan"}, {"order_id", "x"}, {"quantity", c.b_quantity}}});
    }
    // The sender's copy of the bill comes with the line, totalled by its change.
    json order = order_row("x", c.b_at);
    order.update({{"restaurant_id", "R1"}, {"status", "ACTIVE"}, {"table_id", "t12"}, {"total_amount", 220 + 52.5 * c.b_quantity}});
    EXPECT_EQ(body_of(push({{"orders", {order}}, {"orderItems", {naan}}})), expected);
    EXPECT_EQ(rows("SELECT quantity, printed_quantity FROM order_items WHERE id = 'naan'"), json::parse(c.expected));
    EXPECT_EQ(rows("SELECT deleted_at IS NOT NULL AS removed FROM order_items WHERE id = 'naan'")[0]["removed"],
              c.b_quantity == 0 && !c.told ? 1 : 0);
    // The terminal takes the hub's copy back at its next pull; its starting point is never stored or passed on.
    if (c.told) {
      EXPECT_GT(rows("SELECT updated_at FROM order_items WHERE id = 'naan'")[0]["updated_at"].get<std::int64_t>(), 700);
    }
    EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM sync_queue WHERE payload LIKE '%base_%'"), json::parse(R"([{"n":0}])"));
    EXPECT_EQ(rows("SELECT ROUND(total_amount, 2) AS total FROM orders WHERE id = 'x'"),
              rows("SELECT ROUND(SUM(price * quantity), 2) AS total FROM order_items WHERE order_id = 'x' AND deleted_at IS NULL"));
  }

  struct DiscountCase {
    const char* name;
    const char* at_hub;
    double b_discount;
    std::int64_t b_at;
    std::optional<double> base;
    const char* expected;  // X as the hub holds it after B's push
    bool told;
  };
  constexpr const char* kHubGaveFifty = "UPDATE orders SET discount_amount = 50, discount_type = 'FLAT', discount_reason = 'Regular', "
                                        "total_amount = 327.5, updated_at = 600 WHERE id = 'x';";
  const DiscountCase discount_cases[] = {
      {"hub's discount first, B's later", kHubGaveFifty, 30, 700, 0,
       R"([{"discount_amount":50.0,"discount_reason":"Regular","covers":4,"total_amount":327.5}])", true},
      {"hub's discount first, B's earlier", kHubGaveFifty, 30, 500, 0,
       R"([{"discount_amount":50.0,"discount_reason":"Regular","covers":1,"total_amount":327.5}])", true},
      {"the same discount on both", kHubGaveFifty, 50, 700, 0,
       R"([{"discount_amount":50.0,"discount_reason":"Birthday","covers":4,"total_amount":327.5}])", false},
      {"a previous release sends no start", kHubGaveFifty, 30, 700, std::nullopt,
       R"([{"discount_amount":30.0,"discount_reason":"Birthday","covers":4,"total_amount":347.5}])", false},
  };
  for (const DiscountCase& c : discount_cases) {
    SCOPED_TRACE(c.name);
    run_sql(kSeed);
    run_sql(c.at_hub);
    json order = order_row("x", c.b_at);
    order.update({{"restaurant_id", "R1"}, {"status", "ACTIVE"}, {"table_id", "t12"}, {"covers", 4}, {"subtotal", 377.5},
                  {"discount_amount", c.b_discount}, {"discount_type", "FLAT"}, {"discount_reason", "Birthday"},
                  {"total_amount", 377.5 - c.b_discount}});
    if (c.base) order["base_discount"] = *c.base;
    json expected = {{"success", true}, {"exchange", kMeshExchangeVersion}};
    if (c.told) expected["discountsOverruled"] = json::array({{{"order_id", "x"}, {"discount_amount", c.b_discount}}});
    EXPECT_EQ(body_of(push({{"orders", {order}}, {"orderItems", json::array()}})), expected);
    EXPECT_EQ(rows("SELECT discount_amount, discount_reason, covers, total_amount FROM orders WHERE id = 'x'"), json::parse(c.expected));
    // B takes back what stands at its next pull: the hub's copy is newer than B's.
    if (c.told) {
      EXPECT_GT(rows("SELECT updated_at FROM orders WHERE id = 'x'")[0]["updated_at"].get<std::int64_t>(), c.b_at);
    }
    EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM sync_queue WHERE payload LIKE '%base_%'"), json::parse(R"([{"n":0}])"));
  }

  struct MoveCase {
    const char* name;
    const char* at_hub;
    std::int64_t b_at;
    json base;
    const char* expected;  // X's table as the hub holds it after B's move to T3
    bool told;
  };
  constexpr const char* kHubMovedToT2 = "UPDATE orders SET table_id = 't2', table_name = 'T2', updated_at = 600 WHERE id = 'x';";
  const MoveCase move_cases[] = {
      {"hub's move first, B's later", kHubMovedToT2, 700, "t12", R"([{"table_id":"t2","table_name":"T2","covers":4}])", true},
      {"hub's move first, B's earlier", kHubMovedToT2, 500, "t12", R"([{"table_id":"t2","table_name":"T2","covers":1}])", true},
      {"nobody else moved it", "", 700, "t12", R"([{"table_id":"t3","table_name":"T3","covers":4}])", false},
      {"B moved it off takeaway", "UPDATE orders SET table_id = NULL, table_name = 'TAKEAWAY', order_type = 'TAKEAWAY', updated_at = 200 WHERE id = 'x';",
       700, nullptr, R"([{"table_id":"t3","table_name":"T3","covers":4}])", false},
  };
  for (const MoveCase& c : move_cases) {
    SCOPED_TRACE(c.name);
    run_sql(kSeed);
    run_sql(c.at_hub);
    json order = order_row("x", c.b_at);
    order.update({{"restaurant_id", "R1"}, {"status", "ACTIVE"}, {"table_id", "t3"}, {"table_name", "T3"}, {"order_type", "DINE_IN"},
                  {"covers", 4}, {"total_amount", 377.5}, {"base_table_id", c.base}});
    json expected = {{"success", true}, {"exchange", kMeshExchangeVersion}};
    if (c.told) expected["movesOverruled"] = json::array({{{"order_id", "x"}, {"table_name", "T3"}}});
    EXPECT_EQ(body_of(push({{"orders", {order}}, {"orderItems", json::array()}})), expected);
    EXPECT_EQ(rows("SELECT table_id, table_name, covers FROM orders WHERE id = 'x'"), json::parse(c.expected));
    if (c.told) {
      EXPECT_GT(rows("SELECT updated_at FROM orders WHERE id = 'x'")[0]["updated_at"].get<std::int64_t>(), c.b_at);
    }
  }

  // The Naan moved off X to a new bill on each terminal: the hub's cashier's to y, B's to z.
  struct LineMoveCase {
    const char* name;
    bool hub_moved;
    std::int64_t b_at;
    std::optional<std::string> base;
    const char* expected;  // where the Naan is, and z's status
  };
  const LineMoveCase line_move_cases[] = {
      {"hub's move first, B's later", true, 700, "x", R"([{"naan_on":"y","z":"CANCELLED"}])"},
      {"hub's move first, B's earlier", true, 500, "x", R"([{"naan_on":"y","z":"CANCELLED"}])"},
      {"nobody else moved it", false, 700, "x", R"([{"naan_on":"z","z":"ACTIVE"}])"},
      {"a previous release sends no start", true, 700, std::nullopt, R"([{"naan_on":"z","z":"ACTIVE"}])"},
  };
  for (const LineMoveCase& c : line_move_cases) {
    SCOPED_TRACE(c.name);
    run_sql(kSeed);
    if (c.hub_moved) {
      run_sql("INSERT INTO orders (id, restaurant_id, order_number, table_id, parent_order_id, created_at, updated_at, status, total_amount) "
              "VALUES ('y', 'R1', 2, 't12', 'x', 600, 600, 'ACTIVE', 157.5);"
              "UPDATE order_items SET order_id = 'y', updated_at = 600 WHERE id = 'naan';");
    }
    json child = order_row("z", c.b_at);
    child.update({{"restaurant_id", "R1"}, {"parent_order_id", "x"}, {"table_id", "t12"}, {"status", "ACTIVE"}, {"total_amount", 157.5}});
    json naan = line("naan", "z", "m-naan", 52.5, 3, c.b_at);
    if (c.base) naan["base_order_id"] = *c.base;
    json expected = {{"success", true}, {"exchange", kMeshExchangeVersion}};
    if (c.expected == std::string(R"([{"naan_on":"y","z":"CANCELLED"}])")) {
      expected["lineMovesRefused"] = json::array({{{"id", "naan"}, {"from", "x"}, {"order_id", "y"}, {"sent_to", "z"}}});
    }
    EXPECT_EQ(body_of(push({{"orders", {child}}, {"orderItems", {naan}}})), expected);
    EXPECT_EQ(rows("SELECT (SELECT order_id FROM order_items WHERE id = 'naan' AND deleted_at IS NULL) AS naan_on, "
                   "(SELECT status FROM orders WHERE id = 'z') AS z"),
              json::parse(c.expected));
  }

  // The hub's cashier raised the Naan on X to 4; B, which had not seen it, moves its 3 Naan to a new
  // bill z: the raise stands, z (left with nothing) is cancelled, and B is told. A previous release
  // sends no start, and its move is taken by time.
  for (const bool with_start : {true, false}) {
    SCOPED_TRACE(with_start ? "B's move with its start" : "a previous release's move");
    run_sql(kSeed);
    run_sql("UPDATE order_items SET quantity = 4, updated_at = 600 WHERE id = 'naan';");
    json child = order_row("z", 700);
    child.update({{"restaurant_id", "R1"}, {"parent_order_id", "x"}, {"table_id", "t12"}, {"status", "ACTIVE"}, {"total_amount", 157.5}});
    json naan = line("naan", "z", "m-naan", 52.5, 3, 700);
    if (with_start) naan.update({{"base_order_id", "x"}, {"base_quantity", 3}});
    json expected = {{"success", true}, {"exchange", kMeshExchangeVersion}};
    if (with_start) expected["lineMovesRefused"] = json::array({{{"id", "naan"}, {"from", "x"}, {"order_id", "x"}, {"sent_to", "z"}}});
    EXPECT_EQ(body_of(push({{"orders", {child}}, {"orderItems", {naan}}})), expected);
    EXPECT_EQ(rows("SELECT order_id, quantity, (SELECT status FROM orders WHERE id = 'z') AS z FROM order_items WHERE id = 'naan'"),
              json::parse(with_start ? R"([{"order_id":"x","quantity":4,"z":"CANCELLED"}])" : R"([{"order_id":"z","quantity":3,"z":"ACTIVE"}])"));
  }

  // The hub's cashier moved the Naan off X to a new bill y; B, which had not seen the move, changes
  // the Naan where it saw it, on X.
  struct ChangeOfMovedCase {
    const char* name;
    double b_quantity;
    const char* b_note;
    std::optional<std::string> base;
    const char* expected;  // the Naan as the hub holds it, and the bills' totals
    bool told;
  };
  const ChangeOfMovedCase moved_cases[] = {
      {"B raised it", 4, "", "x", R"([{"order_id":"y","quantity":3,"notes":null,"x":220.0,"y":157.5}])", true},
      {"B only noted it", 3, "well done", "x", R"([{"order_id":"y","quantity":3,"notes":"well done","x":220.0,"y":157.5}])", false},
      {"a previous release sends no start", 4, "", std::nullopt,
       R"([{"order_id":"x","quantity":4,"notes":null,"x":430.0,"y":0.0}])", false},
  };
  for (const ChangeOfMovedCase& c : moved_cases) {
    SCOPED_TRACE(c.name);
    run_sql(kSeed);
    run_sql("INSERT INTO orders (id, restaurant_id, order_number, table_id, parent_order_id, created_at, updated_at, status, subtotal, total_amount) "
            "VALUES ('y', 'R1', 2, 't12', 'x', 600, 600, 'ACTIVE', 157.5, 157.5);"
            "UPDATE orders SET subtotal = 220, total_amount = 220, updated_at = 600 WHERE id = 'x';"
            "UPDATE order_items SET order_id = 'y', updated_at = 600 WHERE id = 'naan';");
    json naan = line("naan", "x", "m-naan", 52.5, c.b_quantity, 700);
    if (*c.b_note != '\0') naan["notes"] = c.b_note;
    if (c.base) {
      naan["base_order_id"] = *c.base;
      naan["base_quantity"] = 3;
    }
    json expected = {{"success", true}, {"exchange", kMeshExchangeVersion}};
    if (c.told) {
      expected["lineChangesOverruled"] =
          json::array({{{"id", "naan"}, {"order_id", "x"}, {"quantity", c.b_quantity}, {"moved_to", "y"}}});
    }
    EXPECT_EQ(body_of(push({{"orders", json::array()}, {"orderItems", {naan}}})), expected);
    EXPECT_EQ(rows("SELECT order_id, quantity, notes, (SELECT total_amount FROM orders WHERE id = 'x') AS x, "
                   "(SELECT COALESCE(SUM(price * quantity), 0) FROM order_items WHERE order_id = 'y' AND deleted_at IS NULL) AS y "
                   "FROM order_items WHERE id = 'naan'"),
              json::parse(c.expected));
    // B takes back where the dish is at its next pull.
    if (c.base) {
      EXPECT_GT(rows("SELECT updated_at FROM order_items WHERE id = 'naan'")[0]["updated_at"].get<std::int64_t>(), 700);
    }
  }
}


// B changes the Naan of X before its exchange, from what it last had (no note), while the hub's
// cashier wrote a note on it or sent it to the kitchen: a note written over the one the hub holds
// stands, in an older copy too; a note the other terminal wrote first stays over B's, and B's cashier
// is told; a raise stands beside either note. A previous release sends no starting note: by time.
TEST_F(PushRaceTest, NotesOfOneDishFromTwoTerminals) {
  struct Case {
    const char* name;
    const char* hub_change;  // at 600
    double quantity;
    const char* b_note;
    std::int64_t b_at;
    bool with_base;
    double kept_quantity;
    const char* kept_note;
    bool told;
  };
  constexpr const char* kHubNote = "UPDATE order_items SET notes = 'less spicy', updated_at = 600 WHERE id = 'naan';";
  constexpr const char* kHubKitchen = "UPDATE order_items SET kot_status = 'READY', updated_at = 600 WHERE id = 'naan';";
  const Case cases[] = {
      {"B raised it and left the note", kHubNote, 4, nullptr, 700, true, 4, "less spicy", false},
      {"B raised it and wrote a note too", kHubNote, 4, "extra butter", 700, true, 4, "less spicy", true},
      {"B wrote a note too, its copy older", kHubNote, 3, "extra butter", 500, true, 3, "less spicy", true},
      {"B wrote a note, the hub's kitchen state changed since", kHubKitchen, 3, "extra butter", 500, true, 3, "extra butter", false},
      {"B raised it and wrote a note, the hub's kitchen state changed since", kHubKitchen, 4, "extra butter", 500, true, 4,
       "extra butter", false},
      {"a previous release's newer note", kHubNote, 3, "extra butter", 700, false, 3, "extra butter", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run_sql(kSeed);
    run_sql(c.hub_change);
    json naan = line("naan", "x", "m-naan", 52.5, c.quantity, c.b_at);
    naan["notes"] = c.b_note == nullptr ? json(nullptr) : json(c.b_note);
    if (c.with_base) {
      naan["base_quantity"] = 3;
      naan["base_notes"] = nullptr;
    }
    json order = order_row("x", c.b_at);
    order.update({{"restaurant_id", "R1"}, {"status", "ACTIVE"}, {"table_id", "t12"}, {"total_amount", 220 + 52.5 * c.quantity}});
    json expected = {{"success", true}, {"exchange", kMeshExchangeVersion}};
    if (c.told) {
      expected["lineChangesOverruled"] =
          json::array({{{"id", "naan"}, {"order_id", "x"}, {"quantity", c.quantity}, {"notes", c.b_note}}});
    }
    EXPECT_EQ(body_of(push({{"orders", {order}}, {"orderItems", {naan}}})), expected);
    EXPECT_EQ(rows("SELECT quantity, notes FROM order_items WHERE id = 'naan'"),
              json::array({{{"quantity", c.kept_quantity}, {"notes", c.kept_note}}}));
    // What B's copy does not hold comes back to it at its next pull.
    if (c.with_base) {
      EXPECT_GT(rows("SELECT updated_at FROM order_items WHERE id = 'naan'")[0]["updated_at"].get<std::int64_t>(), 700);
    }
  }
}

// A dish removed on one terminal (the hub's own page, or a paired terminal whose push came first)
// and changed on the other from what it had seen, before its exchange: the removal reached the hub
// first and stands, whatever the change (raised, a note, moved to a new bill); the bill totals
// without it, a new bill left with nothing is cancelled, and only the sender of the change is told.
TEST_F(PushRaceTest, ADishRemovedFirstStaysRemoved) {
  constexpr const char* kRemovedByPage =
      "DELETE FROM order_items WHERE id = 'naan';"
      "INSERT INTO sync_queue (id, restaurant_id, entity_type, entity_id, operation, payload, created_at, synced) VALUES "
      "('page-delete', 'R1', 'order_items', 'naan', 'DELETE', '{\"id\":\"naan\",\"order_id\":\"x\"}', 600, 0);";
  constexpr const char* kRemovedByPush = "UPDATE order_items SET deleted_at = 600, updated_at = 600 WHERE id = 'naan';";
  struct Case {
    const char* name;
    double quantity;
    const char* notes;
    bool moved;  // to a new bill Y, made in the same push
    bool with_base;
  };
  const Case cases[] = {
      {"raised", 4, nullptr, false, true},
      {"a note added", 3, "less spicy", false, true},
      {"moved to a new bill", 3, nullptr, true, true},
      {"a previous release sends no start, and its raise is taken by time", 4, nullptr, false, false},
  };
  for (const char* removal : {kRemovedByPage, kRemovedByPush}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (removal == kRemovedByPage ? ", removed by the hub's page" : ", removed by a push"));
      run_sql(kSeed);
      run_sql(removal);
      run_sql("UPDATE orders SET total_amount = 220, subtotal = 220, updated_at = 600 WHERE id = 'x';");
      const auto since = rows("SELECT MAX(updated_at) AS at FROM orders")[0]["at"].get<std::int64_t>();
      json naan = line("naan", c.moved ? "y" : "x", "m-naan", 52.5, c.quantity, 700);
      naan["deleted_at"] = nullptr;
      if (c.notes != nullptr) naan["notes"] = c.notes;
      if (c.with_base) naan["base_quantity"] = 3;
      if (c.moved) naan["base_order_id"] = "x";
      json x = order_row("x", 700);
      x.update({{"restaurant_id", "R1"}, {"table_id", "t12"}, {"subtotal", c.moved ? 220 : 220 + 52.5 * c.quantity}});
      x["total_amount"] = x["subtotal"];
      json body = {{"orders", {x}}, {"orderItems", {naan}}};
      if (c.moved) {
        json y = order_row("y", 700);
        y.update({{"restaurant_id", "R1"}, {"table_id", "t12"}, {"parent_order_id", "x"}, {"created_at", 700},
                  {"subtotal", 157.5}, {"total_amount", 157.5}});
        body["orders"].push_back(y);
      }
      json expected = {{"success", true}, {"exchange", kMeshExchangeVersion}};
      if (c.with_base) {
        expected["lineChangesOverruled"] =
            json::array({{{"id", "naan"}, {"order_id", c.moved ? "y" : "x"}, {"quantity", c.quantity}, {"removed", true}}});
      }
      EXPECT_EQ(body_of(push(body)), expected);
      if (!c.with_base) {
        EXPECT_EQ(live_lines(), json::parse(R"([{"order_id":"x","id":"dal","quantity":1},{"order_id":"x","id":"naan","quantity":4}])"));
        continue;
      }
      EXPECT_EQ(live_lines(), json::parse(R"([{"order_id":"x","id":"dal","quantity":1}])"));
      EXPECT_EQ(rows("SELECT id, status, total_amount FROM orders WHERE status = 'ACTIVE' ORDER BY id"),
                json::parse(R"([{"id":"x","status":"ACTIVE","total_amount":220.0}])"));
      // The sender's next pull brings the removal back, though its change came later.
      const json pulled = body_of(pull("?since=" + std::to_string(since)));
      bool removed_pulled = false;
      for (const json& item : pulled.value("orderItems", json::array())) {
        if (item.value("id", std::string()) == "naan") removed_pulled = !item.value("deleted_at", json(nullptr)).is_null();
      }
      EXPECT_TRUE(removed_pulled);
      // Sent again (its answer lost), nothing more changes, and it is told again.
      EXPECT_EQ(body_of(push(body)), expected);
      EXPECT_EQ(live_lines(), json::parse(R"([{"order_id":"x","id":"dal","quantity":1}])"));
    }
  }
}

}  // namespace
}  // namespace tamrix::mesh::testing
