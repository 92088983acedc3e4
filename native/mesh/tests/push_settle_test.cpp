// Settles through the hub when an exchange is cut short or two terminals act at once: a push sent
// again lands as one uninterrupted push, a stale copy never changes a paid bill, a second settle
// of one order keeps both payments, and a terminal of an earlier release loses no dish.
#include <sqlite3.h>

#include <algorithm>
#include <memory>

#include "mesh/protocol.h"
#include "mesh/push.h"
#include "net/event_emitter.h"
#include "mesh_test_support.h"

namespace tamrix::mesh::testing {
namespace {

// The events of the hub's notices; what a push wrote for the floor is left to its own test.
struct RecordingEvents : net::EventEmitter {
  void emit(const std::string& event, const json& payload) override {
    if (event != kHubExchangeAppliedEvent) sent.push_back({{"event", event}, {"payload", payload}});
  }
  json sent = json::array();
};

json ok_reply() { return {{"success", true}, {"exchange", kMeshExchangeVersion}}; }

class PushSettleTest : public HubTest {
 protected:
  // A dine-in order of B's on the hub: kebab from B, paneer added on the hub's own terminal.
  void seed_live_order() {
    run_sql(
        "INSERT INTO orders (id, restaurant_id, order_number, created_at, updated_at, status, subtotal, total_amount) "
        "VALUES ('o', 'R1', 1, 1, 300, 'ACTIVE', 450, 450);"
        "INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, printed_quantity, "
        "created_at, updated_at) VALUES ('kebab', 'R1', 'o', 'm1', 'Seekh Kebab', 200, 1, 1, 1, 300),"
        "('paneer', 'R1', 'o', 'm2', 'Paneer Tikka', 250, 1, 0, 1, 310);");
  }
  // B's settle of it: B added naan and billed kebab and naan.
  static json settled_copy(const std::string& settle_id = "settle-b") {
    json order = order_row("o", 600);
    order.update({{"restaurant_id", "R1"}, {"status", "PAID"}, {"subtotal", 260}, {"total_amount", 273},
                  {"payment_mode", "CASH"}, {"settle_id", settle_id}, {"settled_by", "Ravi Cashier"},
                  {"billed_lines", json::parse(R"([{"id":"kebab","quantity":1},{"id":"naan","quantity":1}])")}});
    return order;
  }
  static json line(const std::string& id, const std::string& name, double price, int quantity, std::int64_t at) {
    json row = item_row(id, "o", at);
    row.update({{"restaurant_id", "R1"}, {"name", name}, {"price", price}, {"quantity", quantity},
                {"printed_quantity", quantity}});
    return row;
  }
  json state() const {
    return {rows("SELECT id, status, subtotal, total_amount, settle_id, duplicate_of FROM orders ORDER BY id"),
            rows("SELECT id, order_id, quantity, deleted_at IS NOT NULL AS off FROM order_items ORDER BY id"),
            rows("SELECT line_id, order_id, quantity FROM unbilled_line_notices ORDER BY line_id")};
  }
};

// The hub stopped after the chunk that made the order paid and before its lines: the push the
// terminal sends again (it had no answer) ends as the one uninterrupted push would have.
TEST_F(PushSettleTest, APushSentAgainAfterACutLandsAsOneUninterruptedPush) {
  start(kToken, "R1");
  const json body = {{"orders", {settled_copy()}},
                     {"orderItems", {line("kebab", "Seekh Kebab", 200, 1, 600), line("naan", "Butter Naan", 60, 1, 590)}}};
  seed_live_order();
  ASSERT_EQ(body_of(push(body)), ok_reply());
  const json uninterrupted = state();
  EXPECT_EQ(uninterrupted[2], json::parse(R"([{"line_id":"paneer","order_id":"o","quantity":1.0}])"));

  run_sql("DELETE FROM orders; DELETE FROM order_items; DELETE FROM sync_queue; DELETE FROM unbilled_line_notices;");
  seed_live_order();
  json order_chunk = settled_copy();
  order_chunk.erase("billed_lines");  // the order row as its chunk wrote it
  ASSERT_TRUE(apply_push_payload(*db_, {order_chunk}, "R1", {}).ok());
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(body_of(push(body)), ok_reply()) << "no dish of the settle is refused, attempt " << attempt;
    EXPECT_EQ(state(), uninterrupted) << "attempt " << attempt;
  }
}

// Every chunk that commits leaves each live order adding up to the lines committed with it, so a
// cut between a push's lines and its totalling leaves no order billing less than its lines.
TEST_F(PushSettleTest, EveryCommittedChunkLeavesLiveOrdersAddingUpToTheirLines) {
  start(kToken, "R1");
  PushRows orders;
  PushRows items;
  for (int i = 0; i < 400; ++i) {
    orders.push_back(order_row("o" + std::to_string(i)));  // pushed at 250.5, before its lines arrive
    for (int l = 0; l < 3; ++l) items.push_back(item_row("i" + std::to_string(i) + "_" + std::to_string(l), "o" + std::to_string(i)));
  }
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2((dir_.path() / "tamrix-desktop-app" / "tamrix.db").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> reader(raw, &sqlite3_close);
  int looks = 0;
  int apart = 0;
  const auto check_committed = [&] {
    auto stmt = core::prepare(reader.get(),
                              "SELECT COUNT(*) FROM orders o WHERE o.status = 'ACTIVE' AND EXISTS (SELECT 1 FROM order_items i "
                              "WHERE i.order_id = o.id) AND o.subtotal <> (SELECT SUM(price * quantity) FROM order_items i "
                              "WHERE i.order_id = o.id AND i.deleted_at IS NULL)");
    ASSERT_TRUE(stmt.ok());
    ASSERT_EQ(sqlite3_step(stmt->get()), SQLITE_ROW);
    apart += sqlite3_column_int(stmt->get(), 0);
    ++looks;
  };
  const PushRowFeed item_feed = [&](const PushRowVisitor& visit) -> Expected<void, MeshError> {
    for (json& row : items) {
      check_committed();
      if (auto done = visit(row); !done) return done;
    }
    return {};
  };
  const PushRowFeed order_feed = [&](const PushRowVisitor& visit) -> Expected<void, MeshError> {
    for (json& row : orders) {
      if (auto done = visit(row); !done) return done;
    }
    return {};
  };
  ASSERT_TRUE(apply_push_rows(*db_, order_feed, "R1", item_feed).ok());
  check_committed();
  EXPECT_EQ(apart, 0) << "over " << looks << " looks at the committed rows";
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM orders WHERE subtotal = 540")[0]["n"], 400);
}

// The page waits for at most one of a push's transactions: however many orders a push brings,
// none of its transactions runs more statements than a chunk of rows needs, the totalling of the
// orders it wrote included.
TEST_F(PushSettleTest, NoTransactionOfALargePushOutgrowsAChunk) {
  struct Counts {
    int since_commit = 0;
    int most = 0;
  } counts;
  {
    auto conn = db_->lock_connection();
    ASSERT_TRUE(conn.ok());
    sqlite3_trace_v2(
        conn->get(), SQLITE_TRACE_STMT,
        [](unsigned, void* context, void*, void*) {
          ++static_cast<Counts*>(context)->since_commit;
          return 0;
        },
        &counts);
    sqlite3_commit_hook(
        conn->get(),
        [](void* context) {
          auto* seen = static_cast<Counts*>(context);
          seen->most = std::max(seen->most, seen->since_commit);
          seen->since_commit = 0;
          return 0;
        },
        &counts);
  }
  PushRows orders;
  for (int i = 0; i < 6'000; ++i) orders.push_back(order_row("o" + std::to_string(i)));
  ASSERT_TRUE(apply_push_payload(*db_, orders, "R1", {}).ok());
  {
    auto conn = db_->lock_connection();
    sqlite3_trace_v2(conn->get(), 0, nullptr, nullptr);
    sqlite3_commit_hook(conn->get(), nullptr, nullptr);
  }
  EXPECT_EQ(count("orders"), 6'000);
  // A chunk is 500 rows of a handful of statements each, and the totalling of the orders it wrote.
  EXPECT_LE(counts.most, 8'000) << "statements in one transaction";
}

// A terminal whose copy was still open when the bill was settled here: no change of it reaches the
// paid bill. A raise is billed elsewhere; every other change leaves the hub's copy, stamped anew so
// the sender takes it back, and the sender is told.
TEST_F(PushSettleTest, AStaleCopyNeverChangesAPaidBill) {
  start(kToken, "R1");
  run_sql(
      "INSERT INTO orders (id, restaurant_id, order_number, created_at, updated_at, status, subtotal, total_amount) "
      "VALUES ('o', 'R1', 1, 1, 300, 'PAID', 450, 450), ('split', 'R1', 2, 1, 300, 'ACTIVE', 0, 0);"
      "INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, created_at, updated_at) "
      "VALUES ('vada', 'R1', 'o', 'm', 'Vada', 90, 2, 1, 300), ('dosa', 'R1', 'o', 'm', 'Dosa', 90, 1, 1, 300),"
      "('idli', 'R1', 'o', 'm', 'Idli', 60, 1, 1, 300), ('chai', 'R1', 'o', 'm', 'Chai', 30, 1, 1, 300),"
      "('lassi', 'R1', 'o', 'm', 'Lassi', 80, 1, 1, 300);");
  const json before = rows("SELECT id, order_id, price, quantity, deleted_at FROM order_items ORDER BY id");
  struct Change {
    const char* id;
    json changes;
  };
  const Change changes[] = {
      {"vada", {{"quantity", 1}}},             // lowered
      {"dosa", {{"price", 10}}},               // a new price
      {"idli", {{"order_id", "split"}}},       // split off to a live order
      {"chai", {{"deleted_at", 400}}},         // removed
  };
  const json held_lines = rows("SELECT id, name, price, quantity FROM order_items");
  json pushed = json::array();
  for (const Change& change : changes) {
    json row = item_row(change.id, "o", 400);
    for (const json& held : held_lines) {
      if (held["id"] == change.id) row.update({{"name", held["name"]}, {"price", held["price"]}, {"quantity", held["quantity"]}});
    }
    row.update(change.changes);
    pushed.push_back(row);
  }
  json same = item_row("lassi", "o", 400);  // the paid figures, newer: nothing to keep apart
  same.update({{"name", "Lassi"}, {"menu_item_id", "m"}, {"price", 80}, {"quantity", 1}, {"printed_quantity", 1}});
  pushed.push_back(same);
  const json reply = body_of(push({{"orders", json::array()}, {"orderItems", pushed}}));
  EXPECT_EQ(reply, json::parse(R"({"success":true,"exchange":2,"paidLinesKept":[{"id":"vada","order_id":"o"},{"id":"dosa","order_id":"o"},)"
                               R"({"id":"idli","order_id":"o"},{"id":"chai","order_id":"o"}]})"));
  EXPECT_EQ(rows("SELECT id, order_id, price, quantity, deleted_at FROM order_items ORDER BY id"), before);
  EXPECT_EQ(rows("SELECT id FROM order_items WHERE updated_at > 300 ORDER BY id"),
            json::parse(R"([{"id":"chai"},{"id":"dosa"},{"id":"idli"},{"id":"lassi"},{"id":"vada"}])"));
  EXPECT_EQ(rows("SELECT subtotal FROM orders WHERE id = 'split'"), json::parse(R"([{"subtotal":0.0}])"));
}

// Both terminals settled the same order between exchanges. The first settle to reach the hub stays
// on the order; the second is kept as an order of its own with the lines it billed, so both
// payments are on record and neither settle's dishes are billed again. Sent again, nothing doubles.
TEST_F(PushSettleTest, ASecondSettleOfOneOrderKeepsBothPayments) {
  auto events = std::make_shared<RecordingEvents>();
  state_->events = events;
  start(kToken, "R1");
  seed_live_order();
  // The hub's own terminal settled first: kebab and paneer, 472.50 with GST.
  run_sql("UPDATE orders SET status = 'PAID', subtotal = 450, total_amount = 472.5, payment_mode = 'UPI', "
          "settle_id = 'settle-a', settled_by = 'Meera Owner', updated_at = 500 WHERE id = 'o';");
  const json body = {{"orders", {settled_copy()}},
                     {"orderItems", {line("kebab", "Seekh Kebab", 200, 1, 600), line("naan", "Butter Naan", 60, 1, 590)}}};
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(body_of(push(body)),
              json::parse(R"({"success":true,"exchange":2,"paidTwice":[{"order_id":"o","duplicate_id":"dup_o_settle-b"}]})"));
    EXPECT_EQ(rows("SELECT id, status, total_amount, payment_mode, settle_id, settled_by, duplicate_of, table_id FROM orders ORDER BY id"),
              json::parse(R"([{"id":"dup_o_settle-b","status":"PAID","total_amount":273.0,"payment_mode":"CASH",)"
                          R"("settle_id":"settle-b","settled_by":"Ravi Cashier","duplicate_of":"o","table_id":null},)"
                          R"({"id":"o","status":"PAID","total_amount":472.5,"payment_mode":"UPI","settle_id":"settle-a",)"
                          R"("settled_by":"Meera Owner","duplicate_of":null,"table_id":null}])"));
    EXPECT_EQ(rows("SELECT id, order_id, name, quantity, deleted_at IS NOT NULL AS off FROM order_items ORDER BY order_id, id"),
              json::parse(R"([{"id":"dup_o_settle-b_kebab","order_id":"dup_o_settle-b","name":"Seekh Kebab","quantity":1,"off":0},)"
                          R"({"id":"dup_o_settle-b_naan","order_id":"dup_o_settle-b","name":"Butter Naan","quantity":1,"off":0},)"
                          R"({"id":"kebab","order_id":"o","name":"Seekh Kebab","quantity":1,"off":0},)"
                          R"({"id":"naan","order_id":"o","name":"Butter Naan","quantity":1,"off":1},)"
                          R"({"id":"paneer","order_id":"o","name":"Paneer Tikka","quantity":1,"off":0}])"))
        << "attempt " << attempt;
    EXPECT_EQ(rows("SELECT SUM(total_amount) AS taken FROM orders WHERE status = 'PAID'"),
              json::parse(R"([{"taken":745.5}])"));
    EXPECT_EQ(count("unbilled_line_notices"), 0);
  }
  // Every terminal takes the first settle's bill back at its next pull, and the cloud gets the record
  // and the second settle's naan as taken off the first bill.
  EXPECT_GT(rows("SELECT updated_at FROM orders WHERE id = 'o'")[0]["updated_at"].get<std::int64_t>(), 600);
  EXPECT_EQ(rows("SELECT entity_id FROM sync_queue WHERE operation = 'CREATE' ORDER BY entity_id"),
            json::parse(R"([{"entity_id":"dup_o_settle-b"},{"entity_id":"dup_o_settle-b_kebab"},{"entity_id":"dup_o_settle-b_naan"},)"
                        R"({"entity_id":"naan"}])"));
  EXPECT_EQ(events->sent, json::parse(R"([{"event":"mesh-paid-twice","payload":{"orders":[{"order_id":"o","duplicate_id":"dup_o_settle-b"}]}},)"
                                      R"({"event":"mesh-paid-twice","payload":{"orders":[{"order_id":"o","duplicate_id":"dup_o_settle-b"}]}}])"));

  // Cut off after the record's chunk and before its lines': the push sent again completes it.
  const json whole = rows("SELECT id, order_id, name, quantity FROM order_items WHERE order_id = 'dup_o_settle-b' ORDER BY id");
  run_sql("DELETE FROM order_items WHERE order_id = 'dup_o_settle-b'; DELETE FROM sync_queue WHERE entity_id LIKE 'dup_o_settle-b_%';");
  EXPECT_EQ(body_of(push(body)),
            json::parse(R"({"success":true,"exchange":2,"paidTwice":[{"order_id":"o","duplicate_id":"dup_o_settle-b"}]})"));
  EXPECT_EQ(rows("SELECT id, order_id, name, quantity FROM order_items WHERE order_id = 'dup_o_settle-b' ORDER BY id"), whole);
  EXPECT_EQ(rows("SELECT entity_id FROM sync_queue WHERE operation = 'CREATE' ORDER BY entity_id"),
            json::parse(R"([{"entity_id":"dup_o_settle-b"},{"entity_id":"dup_o_settle-b_kebab"},{"entity_id":"dup_o_settle-b_naan"},)"
                        R"({"entity_id":"naan"}])"));
}

// A settle's list of billed lines is checked like any other member: a quantity that is no
// quantity refuses the push whole. A list that no longer fits the hub's copy is a race between
// cashiers, resolved as collected: the line moved off the bill comes back to it, and the live bill
// it left with nothing is cancelled.
TEST_F(PushSettleTest, ASettlesBilledLinesAreCheckedAndRacesResolved) {
  start(kToken, "R1");
  seed_live_order();
  run_sql("INSERT INTO orders (id, restaurant_id, order_number, created_at, updated_at, status) VALUES ('other', 'R1', 2, 1, 300, 'ACTIVE');"
          "INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, created_at, updated_at) "
          "VALUES ('lassi', 'R1', 'other', 'm', 'Lassi', 80, 1, 1, 300);");
  const json before = state();
  struct Case {
    const char* name;
    json billed;
  };
  const Case refused[] = {
      {"a negative quantity", json::parse(R"([{"id":"kebab","quantity":-5}])")},
      {"no quantity at all", json::parse(R"([{"id":"kebab","quantity":0}])")},
      {"a quantity past any bill", json::parse(R"([{"id":"kebab","quantity":1e308}])")},
  };
  for (const Case& c : refused) {
    json order = settled_copy();
    order["billed_lines"] = c.billed;
    const auto reply = push({{"orders", {order}}, {"orderItems", {line("kebab", "Seekh Kebab", 200, 1, 600)}}});
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, 400) << c.name;
    EXPECT_EQ(body_of(reply), error_reply(kInvalidOrderText)) << c.name;
    EXPECT_EQ(state(), before) << c.name;
  }

  json order = settled_copy();
  order["billed_lines"] = json::parse(R"([{"id":"kebab","quantity":1},{"id":"lassi","quantity":1}])");
  EXPECT_EQ(body_of(push({{"orders", {order}}, {"orderItems", {line("kebab", "Seekh Kebab", 200, 1, 600)}}})), ok_reply());
  EXPECT_EQ(state(), json::parse(R"([[{"duplicate_of":null,"id":"o","settle_id":"settle-b","status":"PAID","subtotal":260.0,"total_amount":273.0},)"
                                 R"({"duplicate_of":null,"id":"other","settle_id":null,"status":"CANCELLED","subtotal":0.0,"total_amount":0.0}],)"
                                 R"([{"id":"kebab","off":0,"order_id":"o","quantity":1},{"id":"lassi","off":0,"order_id":"o","quantity":1},)"
                                 R"({"id":"paneer","off":1,"order_id":"o","quantity":1}],)"
                                 R"([{"line_id":"paneer","order_id":"o","quantity":1.0}]])"));
}

// A list of billed lines longer than any bill is refused with its reason before anything is
// written, while a bill listing as many lines as one may hold, most of them unknown here, lands.
TEST_F(PushSettleTest, ABilledLinesListLongerThanABillIsRefusedBeforeTheWrite) {
  start(kToken, "R1");
  seed_live_order();
  const json before = state();
  const auto listing = [](std::size_t count) {
    json billed = json::parse(R"([{"id":"kebab","quantity":1},{"id":"naan","quantity":1}])");
    while (billed.size() < count) billed.push_back({{"id", "gone-" + std::to_string(billed.size())}, {"quantity", 1}});
    json order = settled_copy();
    order["billed_lines"] = std::move(billed);
    return json{{"orders", {order}},
                {"orderItems", {line("kebab", "Seekh Kebab", 200, 1, 600), line("naan", "Butter Naan", 60, 1, 600)}}};
  };
  const auto refused = push(listing(1'001));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(body_of(refused), error_reply("Pushed order o lists 1001 billed lines, more than the 1000 a bill can hold"));
  EXPECT_EQ(state(), before);

  EXPECT_EQ(body_of(push(listing(1'000))), ok_reply());
  EXPECT_EQ(rows("SELECT status, settle_id FROM orders WHERE id = 'o'"),
            json::parse(R"([{"settle_id":"settle-b","status":"PAID"}])"));
  EXPECT_EQ(rows("SELECT id FROM order_items WHERE order_id = 'o' AND deleted_at IS NULL ORDER BY id"),
            json::parse(R"([{"id":"kebab"},{"id":"naan"}])"));
}

// A terminal of an earlier release marks every pushed row done whatever the answer says: the lines
// the hub cannot put on a settled bill are noted for the hub's own page to bill instead.
TEST_F(PushSettleTest, LinesAnEarlierReleaseCannotBillAreNotedForTheHubsPage) {
  start(kToken, "R1");
  run_sql(
      "INSERT INTO orders (id, restaurant_id, order_number, created_at, updated_at, status, subtotal, total_amount) "
      "VALUES ('o', 'R1', 1, 1, 300, 'PAID', 90, 90);"
      "INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, created_at, updated_at) "
      "VALUES ('dosa', 'R1', 'o', 'm', 'Masala Dosa', 90, 1, 1, 300);");
  json raised = item_row("dosa", "o", 400);
  raised.update({{"quantity", 3}, {"printed_quantity", 2}});
  json late = item_row("vada", "o", 400);
  late.update({{"name", "Vada"}, {"quantity", 1}});
  const json reply = body_of(push({{"orders", json::array()}, {"orderItems", {raised, late}}}, {{"x-mesh-auth-token", kToken}}));
  EXPECT_EQ(reply, ok_reply());
  EXPECT_EQ(rows("SELECT line_id, order_id, quantity, printed_quantity FROM unbilled_line_notices ORDER BY line_id"),
            json::parse(R"([{"line_id":"dosa","order_id":"o","quantity":2.0,"printed_quantity":1.0},)"
                        R"({"line_id":"vada","order_id":"o","quantity":1.0,"printed_quantity":0.0}])"));
  // The paid bill keeps what was paid; the late line is there to bill from, off the bill.
  EXPECT_EQ(rows("SELECT id, quantity, deleted_at IS NOT NULL AS off FROM order_items ORDER BY id"),
            json::parse(R"([{"id":"dosa","quantity":1,"off":0},{"id":"vada","quantity":1,"off":1}])"));
}

// A second payment is handed back once. The record's hand-back (a void of that very payment) from
// the terminal that took it lands; the same push sent again changes nothing; any other terminal's
// hand-back or edit of the handed-back record is refused, named to its sender with who handed the
// payment back, and the record is stamped anew so that terminal takes it back.
TEST_F(PushSettleTest, ASecondPaymentIsHandedBackOnce) {
  start(kToken, "R1");
  run_sql(
      "INSERT INTO orders (id, restaurant_id, order_number, created_at, updated_at, status, subtotal, total_amount, "
      "payment_mode, settle_id, settled_by, duplicate_of) VALUES "
      "('o', 'R1', 7, 1, 500, 'PAID', 320, 336, 'CASH', 'settle-a', 'Meera on Terminal A', NULL),"
      "('dup', 'R1', 8, 1, 700, 'PAID', 320, 336, 'UPI', 'settle-b', 'Ravi on Terminal B', 'o');");
  const auto hand_back = [](const std::string& by, std::int64_t at, const std::string& status = "VOIDED") {
    json order = order_row("dup", at);
    order.update({{"restaurant_id", "R1"}, {"status", status}, {"subtotal", 0}, {"total_amount", 0},
                  {"payment_mode", "UPI"}, {"settle_id", "settle-b"}, {"settled_by", "Ravi on Terminal B"},
                  {"closed_by", by}});
    return json{{"orders", {order}}, {"orderItems", json::array()}};
  };
  const json by_ravi = hand_back("Ravi on Terminal B", 800);
  EXPECT_EQ(body_of(push(by_ravi)), ok_reply());
  EXPECT_EQ(body_of(push(by_ravi)), ok_reply()) << "the same hand-back sent again after a cut";
  const json handed_back = json::parse(
      R"([{"id":"dup","status":"VOIDED","total_amount":0.0,"closed_by":"Ravi on Terminal B","duplicate_of":"o"},)"
      R"({"id":"o","status":"PAID","total_amount":336.0,"closed_by":null,"duplicate_of":null}])");
  const auto orders = [&] { return rows("SELECT id, status, total_amount, closed_by, duplicate_of FROM orders ORDER BY id"); };
  EXPECT_EQ(orders(), handed_back);

  struct Case {
    const char* what;
    json body;
  };
  const Case cases[] = {
      {"another terminal's hand-back", hand_back("Asha on Terminal C", 900)},
      {"an edit of the handed-back record", hand_back("", 950, "PAID")},
  };
  for (const Case& again : cases) {
    const std::int64_t before = rows("SELECT updated_at FROM orders WHERE id = 'dup'")[0]["updated_at"].get<std::int64_t>();
    EXPECT_EQ(body_of(push(again.body)),
              json::parse(R"({"success":true,"exchange":2,"handBacksRefused":[{"order_id":"dup","closed_by":"Ravi on Terminal B"}]})"))
        << again.what;
    EXPECT_EQ(orders(), handed_back) << again.what;
    EXPECT_GT(rows("SELECT updated_at FROM orders WHERE id = 'dup'")[0]["updated_at"].get<std::int64_t>(), before) << again.what;
  }
}

// The money of a hand-back went back to the guest: a hand-back made before another terminal's edit
// of the record (its payment mode) but reaching the hub after it still stands, with the record's
// dishes off, stamped past the edit so the terminals that took the edit take the hand-back.
TEST_F(PushSettleTest, AHandBackStandsOverAnEarlierArrivedEditOfTheRecord) {
  start(kToken, "R1");
  run_sql(
      "INSERT INTO orders (id, restaurant_id, order_number, created_at, updated_at, status, subtotal, total_amount, "
      "payment_mode, settle_id, settled_by, duplicate_of) VALUES "
      "('o', 'R1', 7, 1, 500, 'PAID', 320, 336, 'CASH', 'settle-a', 'Meera on Terminal A', NULL),"
      "('dup', 'R1', 8, 1, 900, 'PAID', 320, 336, 'CASH', 'settle-b', 'Ravi on Terminal B', 'o');"
      "INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, created_at, updated_at) "
      "VALUES ('dup-dosa', 'R1', 'dup', 'm', 'Masala Dosa', 320, 1, 1, 900);");
  json order = order_row("dup", 800);
  order.update({{"restaurant_id", "R1"}, {"status", "VOIDED"}, {"subtotal", 0}, {"total_amount", 0}, {"payment_mode", "UPI"},
                {"settle_id", "settle-b"}, {"settled_by", "Ravi on Terminal B"}, {"closed_by", "Ravi on Terminal B"},
                {"duplicate_of", "o"}});
  const json removed = {{"id", "dup-dosa"}, {"restaurant_id", "R1"}, {"order_id", "dup"}, {"deleted_at", 800}, {"updated_at", 800}};
  EXPECT_EQ(body_of(push({{"orders", {order}}, {"orderItems", {removed}}})), ok_reply());
  EXPECT_EQ(rows("SELECT status, total_amount, updated_at > 900 AS stamped FROM orders WHERE id = 'dup'"),
            json::parse(R"([{"status":"VOIDED","total_amount":0.0,"stamped":1}])"));
  EXPECT_EQ(rows("SELECT deleted_at IS NOT NULL AS off, updated_at > 900 AS stamped FROM order_items WHERE id = 'dup-dosa'"),
            json::parse(R"([{"off":1,"stamped":1}])"));
}

// A payment beats a cancel that reached the hub before it; the cashier who cancelled is the one
// named to the hub's page, by the held copy's `closed_by`.
TEST_F(PushSettleTest, ACancelAPaymentOverrulesIsNamedByWhoCancelled) {
  std::vector<json> applied;
  // The floor's event, which carries the overruled cancels to the hub's page.
  struct AppliedEvents : net::EventEmitter {
    explicit AppliedEvents(std::vector<json>& seen) : seen(seen) {}
    void emit(const std::string& event, const json& payload) override {
      if (event == kHubExchangeAppliedEvent) seen.push_back(payload);
    }
    std::vector<json>& seen;
  };
  state_->events = std::make_shared<AppliedEvents>(applied);
  start(kToken, "R1");
  seed_live_order();
  run_sql("UPDATE orders SET status = 'CANCELLED', closed_by = 'Asha on Terminal C', updated_at = 550 WHERE id = 'o';");
  EXPECT_EQ(body_of(push({{"orders", {settled_copy()}}, {"orderItems", json::array()}})), ok_reply());
  EXPECT_EQ(rows("SELECT status, settle_id FROM orders WHERE id = 'o'"), json::parse(R"([{"status":"PAID","settle_id":"settle-b"}])"));
  ASSERT_EQ(applied.size(), 1U);
  EXPECT_EQ(applied[0]["cancelsOverruled"], json::parse(R"([{"order_id":"o","closed_by":"Asha on Terminal C"}])"));
}

// A paid bill stays at the table it was paid at: a newer live copy from a terminal that had not
// seen the payment, moving it, is not written, and its sender is told; an older copy is just older.
TEST_F(PushSettleTest, AMoveOfAPaidBillIsToldToWhoMovedIt) {
  start(kToken, "R1");
  run_sql(
      "INSERT INTO orders (id, restaurant_id, order_number, created_at, updated_at, status, table_id, table_name, "
      "total_amount, settle_id) VALUES ('o', 'R1', 7, 1, 500, 'PAID', 't2', 'T2', 231, 'settle-b');");
  const auto moved = [](std::int64_t at) {
    json order = order_row("o", at);
    order.update({{"restaurant_id", "R1"}, {"table_id", "t5"}, {"table_name", "T5"}});
    return json{{"orders", {order}}, {"orderItems", json::array()}};
  };
  const json kept = json::parse(R"([{"status":"PAID","table_id":"t2","total_amount":231.0}])");
  const auto order = [&] { return rows("SELECT status, table_id, total_amount FROM orders WHERE id = 'o'"); };
  EXPECT_EQ(body_of(push(moved(400))), ok_reply()) << "a copy older than the payment";
  EXPECT_EQ(order(), kept);
  EXPECT_EQ(body_of(push(moved(600))), json::parse(R"({"success":true,"exchange":2,"paidMovesKept":[{"order_id":"o"}]})"));
  EXPECT_EQ(order(), kept);
  EXPECT_GT(rows("SELECT updated_at FROM orders WHERE id = 'o'")[0]["updated_at"].get<std::int64_t>(), 600);
}

}  // namespace
}  // namespace tamrix::mesh::testing
