// Push: what the kitchen has of a line never falls on the hub. A new line takes its sender's marks
// (flagged printed without a printed quantity counts in full); a copy written over the hub's keeps
// the most either knows was sent; an older copy that knows more raises the hub's marks and queues them.
#include "mesh/push.h"
#include "mesh_test_support.h"

namespace tamrix::mesh::testing {
namespace {

class PushKitchenTest : public HubTest {
 protected:
  // The hub's live order "o", and its line "l" when `held` is given (quantity, printed quantity,
  // flag, updated_at).
  void seed(const std::optional<json>& held) {
    run_sql(
        "DELETE FROM orders; DELETE FROM order_items; DELETE FROM sync_queue;"
        "INSERT INTO orders (id, restaurant_id, order_number, created_at, updated_at, status, subtotal, total_amount) "
        "VALUES ('o', 'R1', 1, 1, 100, 'ACTIVE', 120, 120);");
    if (!held) return;
    run_sql("INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, printed_quantity, "
            "kot_printed, created_at, updated_at) VALUES ('l', 'R1', 'o', 'm', 'Butter Naan', 60, " +
            (*held)[0].dump() + ", " + (*held)[1].dump() + ", " + (*held)[2].dump() + ", 1, " + (*held)[3].dump() + ")");
  }

  json line() const { return rows("SELECT quantity, printed_quantity, kot_printed FROM order_items WHERE id = 'l'")[0]; }
};

TEST_F(PushKitchenTest, WhatTheKitchenHasOfALineNeverFalls) {
  struct Case {
    std::string name;
    // The hub's line [quantity, printed_quantity, kot_printed, updated_at], or none.
    std::optional<json> held;
    // The pushed copy's members over a line of "o" made at 600.
    json pushed;
    // The stored [quantity, printed_quantity, kot_printed] after the push.
    json stored;
  };
  const Case cases[] = {
      {"a newer copy that says less was sent", json{2, 2, 1, 500},
       {{"quantity", 2}, {"printed_quantity", 0}, {"kot_printed", 0}}, {2, 2, 1}},
      {"a newer copy raising the quantity after the print", json{2, 2, 1, 500},
       {{"quantity", 3}, {"printed_quantity", 2}, {"kot_printed", 0}}, {3, 2, 0}},
      {"held flagged without a printed quantity", json{2, 0, 1, 500},
       {{"quantity", 2}, {"printed_quantity", 0}, {"kot_printed", 0}}, {2, 2, 1}},
      {"a new line flagged without a printed quantity", std::nullopt, {{"quantity", 2}, {"kot_printed", 1}}, {2, 2, 1}},
      {"a new line flagged in the page's spelling", std::nullopt, {{"quantity", 2}, {"kotPrinted", true}}, {2, 2, 1}},
      {"a new line with its marks", std::nullopt, {{"quantity", 3}, {"printed_quantity", 2}, {"kot_printed", 0}}, {3, 2, 0}},
      {"a new line never sent", std::nullopt, {{"quantity", 1}}, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seed(c.held);
    json pushed = item_row("l", "o", 600);
    pushed.update(c.pushed);
    auto applied = apply_push_payload(*db_, {}, "R1", {pushed});
    ASSERT_TRUE(applied.ok()) << applied.error().text;
    const json stored = line();
    EXPECT_EQ(json({stored["quantity"], stored["printed_quantity"], stored["kot_printed"]}), c.stored);
    // The copy queued for the cloud says what the hub holds.
    const json queued = json::parse(rows("SELECT payload FROM sync_queue WHERE entity_id = 'l'")[0]["payload"].get<std::string>());
    EXPECT_EQ(json({queued["printed_quantity"], queued["kot_printed"]}), json({stored["printed_quantity"], stored["kot_printed"]}));
  }
}

// The hub's cashier added a naan after the other terminal printed two; that terminal's copy of the
// print arrives later but is older: the hub keeps its quantity and learns that two went out.
TEST_F(PushKitchenTest, AnOlderCopyThatKnowsMoreWasSentRaisesTheHubsMarks) {
  seed(json{3, 0, 0, 700});
  json pushed = item_row("l", "o", 600);
  pushed.update({{"quantity", 2}, {"printed_quantity", 2}, {"kot_printed", 1}});
  ASSERT_TRUE(apply_push_payload(*db_, {}, "R1", {pushed}).ok());
  EXPECT_EQ(line(), json::parse(R"({"quantity":3,"printed_quantity":2,"kot_printed":0})"));
  const json stamped = rows("SELECT updated_at FROM order_items WHERE id = 'l'")[0]["updated_at"];
  EXPECT_GT(stamped.get<std::int64_t>(), 700) << "stamped anew, so the terminal pulls the hub's copy";
  const json queued = rows("SELECT operation, payload FROM sync_queue WHERE entity_id = 'l'");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0]["operation"], "UPDATE");
  EXPECT_EQ(json::parse(queued[0]["payload"].get<std::string>()),
            json({{"order_id", "o"}, {"printed_quantity", 2}, {"kot_printed", 0}, {"updated_at", stamped}}));

  // An older copy that knows no more leaves the hub's line as it is.
  seed(json{3, 2, 0, 700});
  pushed["printed_quantity"] = 1;
  pushed["kot_printed"] = 0;
  ASSERT_TRUE(apply_push_payload(*db_, {}, "R1", {pushed}).ok());
  EXPECT_EQ(rows("SELECT quantity, printed_quantity, kot_printed, updated_at FROM order_items WHERE id = 'l'"),
            json::parse(R"([{"quantity":3,"printed_quantity":2,"kot_printed":0,"updated_at":700}])"));
  EXPECT_EQ(count("sync_queue"), 0);
}

}  // namespace
}  // namespace tamrix::mesh::testing
