// A merge of one table's bill into another's on one terminal while the other terminal settles it:
// the payment stands whichever reaches the hub first, the merged dishes are billed once (on the
// paid bill, never again on the bill they were merged into), and whoever's act did not stand is told.
#include <memory>
#include <vector>

#include "mesh/push.h"
#include "net/event_emitter.h"
#include "mesh_test_support.h"

namespace tamrix::mesh::testing {
namespace {

// What the hub's page was told of each push.
struct AppliedEvents : net::EventEmitter {
  void emit(const std::string& event, const json& payload) override {
    if (event == kHubExchangeAppliedEvent) applied.push_back(payload);
  }
  std::vector<json> applied;
};

// Table 3's bill x (dal 110 and two rotis at 50, ₹210) and table 7's bill p (a lassi at 80).
constexpr const char* kSeed =
    "DELETE FROM orders; DELETE FROM order_items; DELETE FROM sync_queue;"
    "INSERT INTO orders (id, restaurant_id, order_number, table_id, created_at, updated_at, status, subtotal, total_amount) "
    "VALUES ('x', 'R1', 1, 't3', 1, 300, 'ACTIVE', 210, 210), ('p', 'R1', 2, 't7', 1, 300, 'ACTIVE', 80, 80);"
    "INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, created_at, updated_at) "
    "VALUES ('dal', 'R1', 'x', 'm-dal', 'Dal Makhani', 110, 1, 1, 300), ('roti', 'R1', 'x', 'm-roti', 'Tandoori Roti', 50, 2, 1, 300),"
    "('lassi', 'R1', 'p', 'm-lassi', 'Lassi', 80, 1, 1, 300);";

// The merge as the merging terminal makes it: x's dishes copied onto p, x marked merged into p.
constexpr const char* kMergedOnHub =
    "UPDATE orders SET status = 'MERGED', parent_order_id = 'p', updated_at = 600 WHERE id = 'x';"
    "UPDATE orders SET subtotal = 290, total_amount = 290, updated_at = 600 WHERE id = 'p';"
    "INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, created_at, updated_at) "
    "VALUES ('p_m_dal', 'R1', 'p', 'm-dal', 'Dal Makhani', 110, 1, 600, 600),"
    "('p_m_roti', 'R1', 'p', 'm-roti', 'Tandoori Roti', 50, 2, 600, 600);";

class PushMergeTest : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    state_->events = events_;
    start(kToken, "R1");
  }

  // The other terminal's settle of x: both dishes, ₹231 with GST.
  static json settled_x(std::int64_t at) {
    json order = order_row("x", at);
    order.update({{"restaurant_id", "R1"}, {"table_id", "t3"}, {"status", "PAID"}, {"subtotal", 210},
                  {"total_amount", 231}, {"payment_mode", "CASH"}, {"settle_id", "settle-b"},
                  {"billed_lines", json::parse(R"([{"id":"dal","quantity":1},{"id":"roti","quantity":2}])")}});
    return order;
  }
  static json line(const std::string& id, const std::string& order, const std::string& dish, const std::string& name,
                   double price, int quantity, std::int64_t at) {
    json row = item_row(id, order, at);
    row.update({{"restaurant_id", "R1"}, {"menu_item_id", dish}, {"name", name}, {"price", price}, {"quantity", quantity}});
    return row;
  }
  static json x_lines(const std::string& on, const std::string& prefix, std::int64_t at) {
    return {line(prefix + "dal", on, "m-dal", "Dal Makhani", 110, 1, at),
            line(prefix + "roti", on, "m-roti", "Tandoori Roti", 50, 2, at)};
  }

  // Money collected is on record once, each of x's dishes is on exactly one bill that is live or
  // paid, and every live bill adds up to its lines.
  void expect_billed_once(const std::string& what) const {
    EXPECT_EQ(rows("SELECT SUM(total_amount) AS taken FROM orders WHERE status = 'PAID'"), json::parse(R"([{"taken":231.0}])"))
        << what;
    EXPECT_EQ(rows("SELECT i.menu_item_id AS dish, SUM(i.quantity) AS n FROM order_items i JOIN orders o ON o.id = i.order_id "
                   "WHERE i.deleted_at IS NULL AND o.status IN ('PAID', 'ACTIVE') GROUP BY i.menu_item_id ORDER BY dish"),
              json::parse(R"([{"dish":"m-dal","n":1},{"dish":"m-lassi","n":1},{"dish":"m-roti","n":2}])"))
        << what;
    EXPECT_EQ(rows("SELECT o.id FROM orders o WHERE o.status = 'ACTIVE' AND o.subtotal <> (SELECT COALESCE(SUM(price * quantity), 0) "
                   "FROM order_items i WHERE i.order_id = o.id AND i.deleted_at IS NULL)"),
              json::array())
        << what;
  }
  json orders() const { return rows("SELECT id, status, parent_order_id, subtotal, total_amount FROM orders ORDER BY id"); }

  std::shared_ptr<AppliedEvents> events_ = std::make_shared<AppliedEvents>();
};

// The hub holds x merged into p; the other terminal's settle of x arrives, made before or after
// the merge: the payment stands, the merged copies come off p (a p left with nothing is
// cancelled), and the hub's page is told the merge was overruled.
TEST_F(PushMergeTest, ASettleBeatsAMergeThatDidNotSeeIt) {
  struct Case {
    const char* name;
    std::int64_t settled_at;
    const char* before;  // run after the merge
    json orders_after;
  };
  const json with_lassi = json::parse(
      R"([{"id":"p","status":"ACTIVE","parent_order_id":null,"subtotal":80.0,"total_amount":80.0},)"
      R"({"id":"x","status":"PAID","parent_order_id":null,"subtotal":210.0,"total_amount":231.0}])");
  const Case cases[] = {
      {"settled before the merge", 500, "", with_lassi},
      {"settled after the merge", 700, "", with_lassi},
      {"p held only the merged dishes", 700, "DELETE FROM order_items WHERE id = 'lassi'; UPDATE orders SET subtotal = 210, total_amount = 210 WHERE id = 'p';",
       json::parse(R"([{"id":"p","status":"CANCELLED","parent_order_id":null,"subtotal":0.0,"total_amount":0.0},)"
                   R"({"id":"x","status":"PAID","parent_order_id":null,"subtotal":210.0,"total_amount":231.0}])")},
  };
  for (const Case& c : cases) {
    run_sql(kSeed);
    run_sql(kMergedOnHub);
    run_sql(c.before);
    events_->applied.clear();
    EXPECT_EQ(body_of(push({{"orders", {settled_x(c.settled_at)}}, {"orderItems", x_lines("x", "", c.settled_at)}})),
              json({{"success", true}, {"exchange", kMeshExchangeVersion}}))
        << c.name;
    EXPECT_EQ(orders(), c.orders_after) << c.name;
    EXPECT_EQ(rows("SELECT id FROM order_items WHERE deleted_at IS NOT NULL ORDER BY id"),
              json::parse(R"([{"id":"p_m_dal"},{"id":"p_m_roti"}])"))
        << c.name;
    // Every terminal and the cloud take the copies off p too.
    EXPECT_EQ(rows("SELECT entity_id FROM sync_queue WHERE entity_id LIKE 'p_m_%' ORDER BY entity_id"),
              json::parse(R"([{"entity_id":"p_m_dal"},{"entity_id":"p_m_roti"}])"))
        << c.name;
    if (std::string(c.before).empty()) expect_billed_once(c.name);
    ASSERT_EQ(events_->applied.size(), 1U) << c.name;
    EXPECT_EQ(events_->applied[0]["cancelsOverruled"], json::parse(R"([{"order_id":"x","closed_by":""}])")) << c.name;
  }
}

// The hub holds x paid; the merging terminal's copy of x (merged into p) and its copies of x's
// dishes on p arrive, in one push or over two: x stays paid, the copies stay off p, and the
// sender is told of both so it takes x and p back at its next pull.
TEST_F(PushMergeTest, AMergeNeverBillsAgainWhatASettleCollected) {
  json merged = order_row("x", 600);
  merged.update({{"restaurant_id", "R1"}, {"table_id", "t3"}, {"status", "MERGED"}, {"parent_order_id", "p"},
                 {"subtotal", 210}, {"total_amount", 210}});
  json p = order_row("p", 600);
  p.update({{"restaurant_id", "R1"}, {"table_id", "t7"}, {"subtotal", 290}, {"total_amount", 290}});
  const json x_kept = json::parse(R"({"success":true,"exchange":2,"paidOrdersKept":[{"order_id":"x"}]})");
  const json copies_kept =
      json::parse(R"({"success":true,"exchange":2,"paidLinesKept":[{"id":"p_m_dal","order_id":"p"},{"id":"p_m_roti","order_id":"p"}]})");
  json both = x_kept;
  both["paidLinesKept"] = copies_kept["paidLinesKept"];
  struct Push {
    json body;
    json answer;
  };
  struct Case {
    const char* name;
    std::vector<Push> pushes;
  };
  const Case cases[] = {
      {"in one push", {{{{"orders", {merged, p}}, {"orderItems", x_lines("p", "p_m_", 600)}}, both}}},
      {"the copies in a later push",
       {{{{"orders", {merged}}, {"orderItems", json::array()}}, x_kept},
        {{{"orders", {p}}, {"orderItems", x_lines("p", "p_m_", 600)}}, copies_kept}}},
      {"the same push sent again", {{{{"orders", {merged, p}}, {"orderItems", x_lines("p", "p_m_", 600)}}, both},
                                    {{{"orders", {merged, p}}, {"orderItems", x_lines("p", "p_m_", 600)}}, both}}},
  };
  for (const Case& c : cases) {
    run_sql(kSeed);
    run_sql("UPDATE orders SET status = 'PAID', subtotal = 210, total_amount = 231, settle_id = 'settle-b', updated_at = 500 "
            "WHERE id = 'x';");
    for (const Push& sent : c.pushes) EXPECT_EQ(body_of(push(sent.body)), sent.answer) << c.name;
    EXPECT_EQ(orders(), json::parse(R"([{"id":"p","status":"ACTIVE","parent_order_id":null,"subtotal":80.0,"total_amount":80.0},)"
                                    R"({"id":"x","status":"PAID","parent_order_id":null,"subtotal":210.0,"total_amount":231.0}])"))
        << c.name;
    // The copies are there for the sender to take back as removed, never on p.
    EXPECT_EQ(rows("SELECT id, order_id, deleted_at IS NOT NULL AS off FROM order_items WHERE id LIKE 'p_m_%' ORDER BY id"),
              json::parse(R"([{"id":"p_m_dal","order_id":"p","off":1},{"id":"p_m_roti","order_id":"p","off":1}])"))
        << c.name;
    expect_billed_once(c.name);
  }
}

// The hub holds x merged into p; the other terminal, not having seen that merge, merged x into q
// (table 9's bill, a tea at 30) with copies of its dishes, made before or after the hub's merge:
// the first merge stands, x's dishes are billed once (on p), q keeps only its own tea, and the
// other terminal is told, sending it again or not.
TEST_F(PushMergeTest, AnOrderMergedIntoOneBillIsNotMergedIntoAnother) {
  for (const std::int64_t at : {500, 700}) {
    SCOPED_TRACE(at);
    run_sql(kSeed);
    run_sql(kMergedOnHub);
    run_sql("INSERT INTO orders (id, restaurant_id, order_number, table_id, created_at, updated_at, status, subtotal, total_amount) "
            "VALUES ('q', 'R1', 3, 't9', 1, 300, 'ACTIVE', 30, 30);"
            "INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, created_at, updated_at) "
            "VALUES ('tea', 'R1', 'q', 'm-tea', 'Tea', 30, 1, 1, 300);");
    json merged = order_row("x", at);
    merged.update({{"restaurant_id", "R1"}, {"table_id", "t3"}, {"status", "MERGED"}, {"parent_order_id", "q"}});
    json into = order_row("q", at);
    into.update({{"restaurant_id", "R1"}, {"table_id", "t9"}, {"status", "ACTIVE"}, {"subtotal", 240}, {"total_amount", 240}});
    const json body = {{"orders", {merged, into}}, {"orderItems", x_lines("q", "q_m_", at)}};
    const json refused = {{"success", true}, {"exchange", kMeshExchangeVersion},
                          {"mergesRefused", json::array({{{"order_id", "x"}, {"into", "p"}, {"sent_into", "q"}}})}};
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(body_of(push(body)), refused);
      EXPECT_EQ(rows("SELECT status, parent_order_id FROM orders WHERE id = 'x'"), json::parse(R"([{"status":"MERGED","parent_order_id":"p"}])"));
      EXPECT_EQ(rows("SELECT i.order_id, i.id FROM order_items i WHERE i.deleted_at IS NULL AND i.order_id IN ('p', 'q') ORDER BY i.order_id, i.id"),
                json::parse(R"([{"order_id":"p","id":"lassi"},{"order_id":"p","id":"p_m_dal"},{"order_id":"p","id":"p_m_roti"},)"
                            R"({"order_id":"q","id":"tea"}])"));
      EXPECT_EQ(rows("SELECT subtotal FROM orders WHERE id = 'q'"), json::parse(R"([{"subtotal":30.0}])"));
    }
    // The other terminal takes the hub's copy of x back at its next pull.
    EXPECT_GT(rows("SELECT updated_at FROM orders WHERE id = 'x'")[0]["updated_at"].get<std::int64_t>(), 700);
  }
}

}  // namespace
}  // namespace tamrix::mesh::testing
