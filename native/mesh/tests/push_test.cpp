// Push: body rules, row checks in their order, the restaurant guard, and the all-or-nothing
// write with one queue row per written row.
#include <chrono>
#include <future>
#include <thread>

#include "mesh/protocol.h"
#include "mesh/push.h"
#include "net/event_emitter.h"
#include "mesh_test_support.h"

namespace tamrix::mesh::testing {
namespace {

json ok_reply() { return {{"success", true}, {"exchange", kMeshExchangeVersion}}; }

class PushTest : public HubTest {
 protected:
  void expect_reply(const TestHttpResult& reply, int status, const json& body, const std::string& name = "") {
    ASSERT_TRUE(reply) << name << ": " << reply.error();
    EXPECT_EQ(reply->status, status) << name << ": " << reply->body;
    EXPECT_EQ(body_of(reply), body) << name;
    EXPECT_EQ(reply->header("Content-Type"), "application/json") << name;
  }
  void expect_nothing_written(const std::string& name = "") {
    EXPECT_EQ(count("orders"), 0) << name;
    EXPECT_EQ(count("order_items"), 0) << name;
    EXPECT_EQ(count("sync_queue"), 0) << name;
  }
  // A push body of exactly `size` bytes that is valid JSON.
  static std::string padded_body(size_t size) {
    const std::string head = R"({"orders":[],"pad":")";
    const std::string tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  }
};

TEST_F(PushTest, EmptyPayloadsSucceedAndWriteNothing) {
  start(kToken, "R1");
  for (const char* body : {"{}", R"({"orders":null,"orderItems":[]})", " {\"other\": 1} \r\n\t"}) {
    expect_reply(push_text(body), 200, ok_reply(), body);
  }
  expect_nothing_written();
}

// What the peer sent wrong is its fault: 400 with a plain text, valid UTF-8 whatever it sent.
TEST_F(PushTest, BodyThatIsNoPayloadObjectAnswers400SayingWhatWasWrong) {
  start(kToken, "R1");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "Push body is not valid JSON (line 1, column 2)"},
      {"{} x", "Push body is not valid JSON (line 1, column 4)"},
      {"null", "Push body must be an object with orders and orderItems, not null"},
      {"", "Push body is empty"},
      {R"({"orders":[],"orders":[]})", "Push body names `orders` twice"},
      {R"({"orders":[{"id":"o1","total_amount":1e999}]})", "Push body holds a number too large to read"},
      {"{\"orders\":[{\"id\":\"o\xff\"}]}", "Push body holds bytes that are not UTF-8 (line 1, column 20)"},
      {"{\n  \"orders\": [}", "Push body is not valid JSON (line 2, column 14)"},
  };
  for (const auto& [body, text] : cases) expect_reply(push_text(body), 400, error_reply(text), body);
  expect_nothing_written();
}

TEST_F(PushTest, ArraysAreCheckedBeforeRowsAndOrdersBeforeItems) {
  start(kToken, "R1");
  json foreign_order = order_row("o1");
  foreign_order["restaurant_id"] = "R2";
  json bad_item = item_row("i1", "o1");
  bad_item.erase("order_id");
  struct Case {
    std::string name;
    json body;
    int status;
    std::string text;
  };
  const Case cases[] = {
      {"orders is an object", {{"orders", json::object()}}, 400, kMalformedOrdersText},
      {"orders is a text", {{"orders", "[]"}}, 400, kMalformedOrdersText},
      {"orderItems is a number", {{"orders", json::array()}, {"orderItems", 5}}, 400, kMalformedItemsText},
      {"malformed items beat a bad order",
       {{"orders", {json{{"id", 5}}}}, {"orderItems", json::object()}},
       400,
       kMalformedItemsText},
      {"every order is checked before the first item",
       {{"orders", {order_row("o0"), foreign_order}}, {"orderItems", {bad_item}}},
       403,
       kForeignOrderText},
      {"a bad item after good orders", {{"orders", {order_row("o0")}}, {"orderItems", {bad_item}}}, 400,
       kInvalidItemText},
  };
  for (const Case& c : cases) expect_reply(push(c.body), c.status, error_reply(c.text), c.name);
  expect_nothing_written();
}

TEST_F(PushTest, RowSchemas) {
  const auto with = [](json row, const std::string& key, const json& value) {
    row[key] = value;
    return row;
  };
  const auto without = [](json row, const std::string& key) {
    row.erase(key);
    return row;
  };
  const json order = order_row("o1");
  const json item = item_row("i1", "o1");
  const std::string id_100(100, 'a');
  const std::string id_101(101, 'a');

  struct Case {
    std::string name;
    json value;
    bool valid;
  };
  const Case orders[] = {
      {"complete", order, true},
      {"without status", without(order, "status"), true},
      {"null amounts and status", with(with(with(order, "status", nullptr), "subtotal", nullptr), "total_amount", nullptr),
       true},
      {"id of 100 bytes", with(order, "id", id_100), true},
      {"anything in other members", with(order, "notes", json{{"deep", {1, 2}}}), true},
      {"status 5", with(order, "status", 5), false},
      {"id of 101 bytes", with(order, "id", id_101), false},
      {"empty id", with(order, "id", ""), false},
      {"numeric id", with(order, "id", 7), false},
      {"no id", without(order, "id"), false},
      {"total_amount as text", with(order, "total_amount", "250"), false},
      {"subtotal as boolean", with(order, "subtotal", true), false},
      {"billed lines", with(order, "billed_lines", json::parse(R"([{"id":"i1","quantity":2}])")), true},
      {"billed lines null", with(order, "billed_lines", nullptr), true},
      {"billed lines not a list", with(order, "billed_lines", json{{"id", "i1"}}), false},
      {"billed line without quantity", with(order, "billed_lines", json::parse(R"([{"id":"i1"}])")), false},
      {"billed line with a numeric id", with(order, "billed_lines", json::parse(R"([{"id":1,"quantity":1}])")), false},
      {"not an object", json::array({order}), false},
  };
  for (const Case& c : orders) EXPECT_EQ(validate_push_order(c.value), c.valid) << "order " << c.name;

  const Case items[] = {
      {"complete", item, true},
      {"without price and quantity", without(without(item, "price"), "quantity"), true},
      {"order_id naming no order", with(item, "order_id", "nowhere"), true},
      {"without order_id", without(item, "order_id"), false},
      {"order_id of 101 bytes", with(item, "order_id", id_101), false},
      {"empty order_id", with(item, "order_id", ""), false},
      {"empty id", with(item, "id", ""), false},
      {"price as text", with(item, "price", "90"), false},
      {"quantity as boolean", with(item, "quantity", false), false},
      {"null", json(nullptr), false},
  };
  for (const Case& c : items) EXPECT_EQ(validate_push_order_item(c.value), c.valid) << "item " << c.name;
}

TEST_F(PushTest, SchemaRefusalsOverTheWire) {
  start(kToken, "R1");
  json bad_order = order_row("o1");
  bad_order["status"] = 5;
  expect_reply(push({{"orders", {bad_order}}}), 400, error_reply(kInvalidOrderText));
  json bad_item = item_row("i1", "o1");
  bad_item["order_id"] = std::string(101, 'a');
  expect_reply(push({{"orderItems", {bad_item}}}), 400, error_reply(kInvalidItemText));
  expect_nothing_written();
}

// A row nested 100,000 levels deep once crashed a hub thread copying it; it is refused unread,
// while a row nested as deep as any record may be still reaches the row checks.
TEST_F(PushTest, ARowNestedDeeperThanAnyRecordAnswers400) {
  start(kToken, "R1");
  const auto nested = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const std::string deep = R"({"orders":[{"id":"o1","notes":)" + nested(100'000) + "}]}";
  expect_reply(push_text(deep), 400, error_reply(kTooDeepPushText));
  // The row itself and 127 levels inside it: 128, the most any record may nest.
  const std::string shallow = R"({"orders":[{"id":"o1","status":5,"notes":)" + nested(127) + "}]}";
  expect_reply(push_text(shallow), 400, error_reply(kInvalidOrderText));
  expect_nothing_written();
}

TEST_F(PushTest, RestaurantGuardChecksBothSpellings) {
  struct Case {
    std::string name;
    json row;
    bool passes;
  };
  const auto with = [](json row, const std::string& key, const json& value) {
    row[key] = value;
    return row;
  };
  const json order = order_row("o1");
  const Case cases[] = {
      {"no restaurant", order, true},
      {"same restaurant", with(order, "restaurant_id", "R1"), true},
      {"same restaurant, camelCase", with(order, "restaurantId", "R1"), true},
      {"empty text", with(order, "restaurant_id", ""), true},
      {"null", with(order, "restaurant_id", nullptr), true},
      {"number", with(order, "restaurantId", 5), true},
      {"other restaurant", with(order, "restaurant_id", "R2"), false},
      {"other restaurant, camelCase", with(order, "restaurantId", "R2"), false},
      {"matching snake, other camel", with(with(order, "restaurant_id", "R1"), "restaurantId", "R2"), false},
      {"compared as sent, untrimmed", with(order, "restaurant_id", " R1"), false},
      {"prefix of the active id", with(order, "restaurant_id", "R"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(passes_restaurant_guard(c.row, "R1"), c.passes) << c.name;
  EXPECT_TRUE(passes_restaurant_guard(with(order, "restaurant_id", "R2"), "")) << "no active restaurant";
}

TEST_F(PushTest, ForeignRowsAreRefusedInEitherSpelling) {
  start(kToken, "R1");
  for (const char* spelling : {"restaurant_id", "restaurantId"}) {
    json order = order_row("o1");
    order[spelling] = "R2";
    expect_reply(push({{"orders", {order}}}), 403, error_reply(kForeignOrderText), spelling);
    json item = item_row("i1", "o1");
    item[spelling] = "R2";
    expect_reply(push({{"orderItems", {item}}}), 403, error_reply(kForeignItemText), spelling);
  }
  expect_nothing_written();
}

TEST_F(PushTest, NewRowsAreWrittenWithACreateQueueRowEach) {
  start(kToken, "R1");
  json order = order_row("o1", 777);
  order["subtotal"] = 180;  // its line's figures, so the hub has nothing to total again
  order["total_amount"] = 180;
  order["peer_only"] = "kept in the payload";  // no column of orders
  order["restaurantId"] = "";                   // filled in as well, so the row lands under R1
  order["origin_terminal"] = "Terminal 1A2B";    // kept by the hub, never sent on to the cloud
  json item = item_row("i1", "o1");
  item["restaurant_id"] = "R1";
  json orphan = item_row("i2", "no-such-order");
  const std::int64_t before = now_millis();
  expect_reply(push({{"orders", {order}}, {"orderItems", {item, orphan}}}), 200, ok_reply());

  const json stored = rows("SELECT * FROM orders");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["restaurant_id"], "R1");
  EXPECT_EQ(stored[0]["updated_at"], 777) << "pushed timestamps are kept";
  EXPECT_EQ(stored[0]["total_amount"], 180);
  EXPECT_FALSE(stored[0].contains("peer_only"));
  EXPECT_EQ(stored[0]["origin_terminal"], "Terminal 1A2B");
  EXPECT_EQ(rows("SELECT id, restaurant_id FROM order_items ORDER BY id"),
            json::parse(R"([{"id":"i1","restaurant_id":"R1"},{"id":"i2","restaurant_id":"R1"}])"));

  const json queue = rows("SELECT * FROM sync_queue ORDER BY entity_type, entity_id");
  ASSERT_EQ(queue.size(), 3u);
  const json& q = queue[2];
  EXPECT_EQ(q["entity_type"], "orders");
  EXPECT_EQ(q["entity_id"], "o1");
  EXPECT_EQ(q["operation"], "CREATE");
  EXPECT_EQ(q["restaurant_id"], "R1");
  EXPECT_EQ(q["synced"], 0);
  EXPECT_GE(q["created_at"].get<std::int64_t>(), before);
  EXPECT_EQ(q["id"], "sq_o1_" + std::to_string(q["created_at"].get<std::int64_t>()));
  json expected_payload = order;
  expected_payload["restaurant_id"] = "R1";
  expected_payload["restaurantId"] = "R1";
  expected_payload.erase("origin_terminal");
  EXPECT_EQ(q["payload"], expected_payload.dump())
      << "compact, keys ascending, every pushed member but the terminal the order came from";
  EXPECT_EQ(queue[0]["entity_type"], "order_items");
  EXPECT_EQ(queue[0]["entity_id"], "i1");
}

TEST_F(PushTest, WithoutAnActiveRestaurantRowsKeepTheColumnDefault) {
  start(kToken, std::nullopt);
  expect_reply(push({{"orders", {order_row("o1")}}}), 200, ok_reply());
  EXPECT_EQ(rows("SELECT restaurant_id FROM orders")[0]["restaurant_id"], "");
  EXPECT_EQ(rows("SELECT restaurant_id FROM sync_queue")[0]["restaurant_id"], "");
}

TEST_F(PushTest, SoftDeletedRowsAreWrittenOverWithACreateQueueRow) {
  start(kToken, "R1");
  run_sql(
      "INSERT INTO orders (id, restaurant_id, order_number, created_at, updated_at, status, deleted_at) VALUES "
      "('gone', 'R1', 2, 1, 10, 'ACTIVE', 99);");
  json gone = order_row("gone", 6000);
  gone["status"] = "BILLED";
  expect_reply(push({{"orders", {gone}}}), 200, ok_reply());
  const json overwritten = rows("SELECT status, updated_at, deleted_at FROM orders WHERE id = 'gone'");
  EXPECT_EQ(overwritten, json::parse(R"([{"status":"BILLED","updated_at":6000,"deleted_at":99}])"));
  EXPECT_EQ(rows("SELECT entity_id, operation FROM sync_queue"),
            json::parse(R"([{"entity_id":"gone","operation":"CREATE"}])"));
}

// A held row changes only for a newer copy, and a finished order never goes back to a live state.
TEST_F(PushTest, HeldRowsTakeOnlyNewerCopiesAndFinishedOrdersStayFinished) {
  start(kToken, "R1");
  run_sql(
      "INSERT INTO orders (id, restaurant_id, order_number, created_at, updated_at, status, total_amount) VALUES "
      "('open', 'R1', 1, 1, 100, 'ACTIVE', 262.5), ('paid', 'R1', 2, 1, 100, 'PAID', 300);"
      "INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, created_at, "
      "updated_at) VALUES ('line', 'R1', 'open', 'm', 'Tea', 15.0, 1, 1, 100);");

  struct Case {
    const char* name;
    json orders;
    json items;
    const char* open_status;
    double open_total;
    const char* paid_status;
    int line_quantity;
    int queued;
  };
  auto order = [](const char* id, std::int64_t at, const char* status, double total) {
    json row = order_row(id, at);
    row["status"] = status;
    row["total_amount"] = total;
    row["order_number"] = 9;  // the sender's own number
    return row;
  };
  auto line = [](std::int64_t at, int quantity) {
    json row = item_row("line", "open", at);
    row["quantity"] = quantity;
    return row;
  };
  const Case cases[] = {
      {"older copies change nothing", {order("open", 50, "BILLED", 1), order("paid", 99, "ACTIVE", 1)},
       {line(50, 7)}, "ACTIVE", 262.5, "PAID", 1, 0},
      {"a copy as old as the held one changes nothing", {order("open", 100, "BILLED", 1)}, {line(100, 7)}, "ACTIVE",
       262.5, "PAID", 1, 0},
      {"a newer live copy never reopens a paid order", {order("paid", 5000, "ACTIVE", 1)}, json::array(), "ACTIVE",
       262.5, "PAID", 1, 0},
      // The live order is then totalled from its line (3 × 90, no rate), with a queue row of its own.
      {"newer copies are written with an UPDATE queue row", {order("open", 200, "BILLED", 700)}, {line(200, 3)},
       "BILLED", 270, "PAID", 3, 3},
      {"a settled copy lands on a live order even when older", {order("open", 150, "PAID", 724.5)}, json::array(),
       "PAID", 724.5, "PAID", 3, 4},
  };
  for (const Case& c : cases) {
    expect_reply(push({{"orders", c.orders}, {"orderItems", c.items}}), 200, ok_reply(), c.name);
    EXPECT_EQ(rows("SELECT status FROM orders WHERE id = 'open'")[0]["status"], c.open_status) << c.name;
    EXPECT_EQ(rows("SELECT total_amount FROM orders WHERE id = 'open'")[0]["total_amount"], c.open_total) << c.name;
    EXPECT_EQ(rows("SELECT status FROM orders WHERE id = 'paid'")[0]["status"], c.paid_status) << c.name;
    EXPECT_EQ(rows("SELECT quantity FROM order_items")[0]["quantity"], c.line_quantity) << c.name;
    EXPECT_EQ(count("sync_queue"), c.queued) << c.name;
  }
  EXPECT_EQ(rows("SELECT order_number FROM orders WHERE id = 'open'")[0]["order_number"], 1)
      << "the hub keeps its own number for the order";
  EXPECT_EQ(rows("SELECT entity_type, entity_id, operation FROM sync_queue ORDER BY entity_type"),
            json::parse(R"([{"entity_id":"line","entity_type":"order_items","operation":"UPDATE"},)"
                        R"({"entity_id":"open","entity_type":"orders","operation":"UPDATE"},)"
                        R"({"entity_id":"open","entity_type":"orders","operation":"UPDATE"},)"
                        R"({"entity_id":"open","entity_type":"orders","operation":"UPDATE"}])"));
}

// Lines merge row by row while the order row is taken whole from the newer copy: the hub then
// totals each live order it wrote to from the lines it holds, at the order's rate, discount and mode.
TEST_F(PushTest, ALiveOrderIsTotalledFromItsStoredLinesAfterAPush) {
  start(kToken, "R1");
  // The hub's terminal added Paneer Tikka (250) to the order; its copy counts 200 + 250.
  run_sql(
      "INSERT INTO orders (id, restaurant_id, order_number, created_at, updated_at, status, subtotal, gst_rate, "
      "gst_amount, discount_amount, total_amount, gst_mode) VALUES "
      "('tab', 'R1', 1, 1, 300, 'ACTIVE', 450, 5, 22.5, 0, 472.5, 'POST_DISCOUNT'),"
      "('paid', 'R1', 2, 1, 300, 'PAID', 200, 5, 10, 0, 210, 'POST_DISCOUNT'),"
      "('bare', 'R1', 3, 1, 300, 'ACTIVE', 99, 5, 4.96, 0, 103.96, 'POST_DISCOUNT');"
      "INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, created_at, "
      "updated_at, deleted_at) VALUES "
      "('kebab', 'R1', 'tab', 'm1', 'Seekh Kebab', 200, 1, 1, 100, NULL),"
      "('paneer', 'R1', 'tab', 'm2', 'Paneer Tikka', 250, 1, 1, 300, NULL),"
      "('voided', 'R1', 'tab', 'm3', 'Lassi', 80, 1, 1, 300, 400),"
      "('tea', 'R1', 'paid', 'm4', 'Tea', 200, 1, 1, 300, NULL);");

  // The other terminal added Dal Makhani (220) meanwhile, and its newer copy of the order counts
  // 200 + 220 with a discount of 20.
  json tab = order_row("tab", 350);
  tab.update({{"subtotal", 420}, {"gst_rate", 5}, {"gst_amount", 20}, {"discount_amount", 20}, {"total_amount", 420},
              {"gst_mode", "POST_DISCOUNT"}});
  json dal = item_row("dal", "tab", 350);
  dal.update({{"name", "Dal Makhani"}, {"price", 220}, {"quantity", 1}});
  json late = item_row("late", "paid", 350);  // a line that reached an order already paid here
  json first_line = item_row("first", "bare", 350);
  first_line.update({{"price", 45.5}, {"quantity", 3}});
  json bare = order_row("bare", 200);  // older than the hub's copy: not written, but its lines are
  expect_reply(push({{"orders", {tab, bare}}, {"orderItems", {dal, late, first_line}}}), 200,
               json::parse(R"({"success":true,"exchange":2,"unbilledLines":[{"id":"late","order_id":"paid","quantity":2}]})"));

  EXPECT_EQ(rows("SELECT subtotal, gst_amount, discount_amount, total_amount, updated_at FROM orders WHERE id = 'tab'"),
            json::parse(R"([{"subtotal":670.0,"gst_amount":32.5,"discount_amount":20.0,"total_amount":682.5,)"
                        R"("updated_at":350}])"))
      << "(670 - 20) at 5% after the discount; the copy's time stays";
  EXPECT_EQ(rows("SELECT subtotal, total_amount FROM orders WHERE id = 'paid'"),
            json::parse(R"([{"subtotal":200.0,"total_amount":210.0}])"))
      << "a paid bill keeps the figures it was paid with";
  EXPECT_EQ(rows("SELECT subtotal, gst_amount, total_amount FROM orders WHERE id = 'bare'"),
            json::parse(R"([{"subtotal":136.5,"gst_amount":6.82,"total_amount":143.32}])"));

  const json totals = rows(
      "SELECT entity_id, operation, payload FROM sync_queue WHERE id LIKE 'sq_%_totals_%' ORDER BY entity_id");
  ASSERT_EQ(totals.size(), 2u) << "one UPDATE row for each order whose figures changed";
  EXPECT_EQ(totals[1]["entity_id"], "tab");
  EXPECT_EQ(totals[1]["operation"], "UPDATE");
  EXPECT_EQ(json::parse(totals[1]["payload"].get<std::string>()),
            json::parse(R"({"subtotal":670.0,"gst_amount":32.5,"discount_amount":20.0,"total_amount":682.5,)"
                        R"("updated_at":350})"));

  // The same push again writes nothing, so nothing is totalled or queued again.
  const auto queued = count("sync_queue");
  expect_reply(push({{"orders", {tab}}, {"orderItems", {dal}}}), 200, ok_reply());
  EXPECT_EQ(count("sync_queue"), queued);
}

// A split on one terminal moves a line to a new order while the other adds to the parent: both
// orders end up totalled from the lines each holds.
TEST_F(PushTest, ALineMovedToAnotherOrderLeavesBothTotalledFromTheirLines) {
  start(kToken, "R1");
  run_sql(
      "INSERT INTO orders (id, restaurant_id, order_number, created_at, updated_at, status, subtotal, gst_rate, "
      "gst_amount, discount_amount, total_amount, gst_mode) VALUES "
      "('parent', 'R1', 1, 1, 300, 'ACTIVE', 470, 5, 23.5, 0, 493.5, 'POST_DISCOUNT');"
      "INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, created_at, "
      "updated_at) VALUES "
      "('kebab', 'R1', 'parent', 'm1', 'Seekh Kebab', 200, 1, 1, 100),"
      "('naan', 'R1', 'parent', 'm2', 'Butter Naan', 50, 1, 1, 100),"
      "('paneer', 'R1', 'parent', 'm3', 'Paneer Tikka', 220, 1, 1, 300);");
  json child = order_row("child", 400);
  child.update({{"subtotal", 200}, {"gst_rate", 5}, {"gst_amount", 10}, {"discount_amount", 0}, {"total_amount", 210},
                {"gst_mode", "POST_DISCOUNT"}});
  json parent = order_row("parent", 400);
  parent.update({{"subtotal", 50}, {"gst_rate", 5}, {"gst_amount", 2.5}, {"discount_amount", 0},
                 {"total_amount", 52.5}, {"gst_mode", "POST_DISCOUNT"}});
  json moved = item_row("kebab", "child", 400);
  moved.update({{"price", 200}, {"quantity", 1}});
  expect_reply(push({{"orders", {child, parent}}, {"orderItems", {moved}}}), 200, ok_reply());
  EXPECT_EQ(rows("SELECT id, subtotal, total_amount FROM orders ORDER BY id"),
            json::parse(R"([{"id":"child","subtotal":200.0,"total_amount":210.0},)"
                        R"({"id":"parent","subtotal":270.0,"total_amount":283.5}])"));
}

// A line that reaches an order the hub holds settled is not put on the paid bill: the sender is
// told, in the answer, to bill it elsewhere. The settling terminal's own lines come with its
// settled copy and are written.
TEST_F(PushTest, ALineReachingASettledBillIsLeftOffItAndNamedInTheAnswer) {
  start(kToken, "R1");
  run_sql(
      "INSERT INTO orders (id, restaurant_id, order_number, created_at, updated_at, status, subtotal, total_amount) "
      "VALUES ('paid', 'R1', 1, 1, 300, 'PAID', 180, 180), ('open', 'R1', 2, 1, 300, 'ACTIVE', 0, 0),"
      "('gone', 'R1', 3, 1, 300, 'CANCELLED', 0, 0);");
  json settled_here = order_row("settled", 400);
  settled_here.update({{"status", "PAID"}, {"subtotal", 180}, {"total_amount", 180}});
  json late = item_row("late", "paid", 350);
  json voided = item_row("voided", "paid", 350);
  voided["deleted_at"] = 360;  // a line removed again travels as it is
  json billed = item_row("billed", "settled", 350);  // came with its order's settled copy
  json cancelled = item_row("cancelled", "gone", 350);
  auto reply = push({{"orders", {settled_here}}, {"orderItems", {late, voided, billed, item_row("kept", "open", 350), cancelled}}});
  expect_reply(reply, 200,
               json::parse(R"({"success":true,"exchange":2,"unbilledLines":[{"id":"late","order_id":"paid","quantity":2},)"
                           R"({"id":"cancelled","order_id":"gone","quantity":2}]})"));
  EXPECT_EQ(rows("SELECT id FROM order_items ORDER BY id"),
            json::parse(R"([{"id":"billed"},{"id":"kept"},{"id":"voided"}])"));
  EXPECT_EQ(rows("SELECT subtotal, total_amount FROM orders WHERE id = 'paid'"),
            json::parse(R"([{"subtotal":180.0,"total_amount":180.0}])"));
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM sync_queue WHERE entity_id IN ('late', 'cancelled')")[0]["n"], 0);
}

// A quantity raised on a line of a bill already settled here stays off it: the paid quantity
// stays and the sender is told how much more to bill elsewhere. A removal does not reach it either,
// and the sender is told its copy goes back to the paid one.
TEST_F(PushTest, ARaiseOnASettledBillIsLeftOffItAndNamedWithItsDifference) {
  start(kToken, "R1");
  run_sql(
      "INSERT INTO orders (id, restaurant_id, order_number, created_at, updated_at, status, subtotal, total_amount) "
      "VALUES ('paid', 'R1', 1, 1, 300, 'PAID', 270, 270);"
      "INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, created_at, updated_at) "
      "VALUES ('dosa', 'R1', 'paid', 'm', 'Masala Dosa', 90, 1, 1, 300), ('vada', 'R1', 'paid', 'm', 'Vada', 90, 2, 1, 300);");
  json raised = item_row("dosa", "paid", 400);
  raised["quantity"] = 3;
  json removed = item_row("vada", "paid", 400);
  removed["deleted_at"] = 400;
  expect_reply(push({{"orders", json::array()}, {"orderItems", {raised, removed}}}), 200,
               json::parse(R"({"success":true,"exchange":2,"unbilledLines":[{"id":"dosa","order_id":"paid","quantity":2}],)"
                           R"("paidLinesKept":[{"id":"vada","order_id":"paid"}]})"));
  EXPECT_EQ(rows("SELECT id, quantity, deleted_at FROM order_items ORDER BY id"),
            json::parse(R"([{"id":"dosa","quantity":1,"deleted_at":null},{"id":"vada","quantity":2,"deleted_at":null}])"));
  EXPECT_EQ(count("sync_queue"), 0);
}

// A line removed on a terminal arrives with only its ids: the hub's copy is marked removed and the
// live order totalled without it; a line the hub never held has nothing to remove.
TEST_F(PushTest, ARemovedLineLeavesTheLiveOrdersTotal) {
  start(kToken, "R1");
  run_sql(
      "INSERT INTO orders (id, restaurant_id, order_number, created_at, updated_at, status, subtotal, total_amount) "
      "VALUES ('o', 'R1', 1, 1, 300, 'ACTIVE', 270, 270);"
      "INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, created_at, updated_at) "
      "VALUES ('dosa', 'R1', 'o', 'm', 'Masala Dosa', 90, 1, 1, 300), ('vada', 'R1', 'o', 'm', 'Vada', 90, 2, 1, 300);");
  const json removed = {{"id", "vada"}, {"order_id", "o"}, {"deleted_at", 400}, {"updated_at", 400}};
  const json never_held = {{"id", "idli"}, {"order_id", "o"}, {"deleted_at", 400}, {"updated_at", 400}};
  expect_reply(push({{"orders", json::array()}, {"orderItems", {removed, never_held}}}), 200, ok_reply());
  EXPECT_EQ(rows("SELECT id, deleted_at FROM order_items ORDER BY id"),
            json::parse(R"([{"id":"dosa","deleted_at":null},{"id":"vada","deleted_at":400}])"));
  EXPECT_EQ(rows("SELECT subtotal FROM orders"), json::parse(R"([{"subtotal":90.0}])"));
}

// The events of the hub's notices; what a push wrote for the floor is left to its own test.
struct RecordingEvents : net::EventEmitter {
  void emit(const std::string& event, const json& payload) override {
    if (event != kHubExchangeAppliedEvent) sent.push_back({{"event", event}, {"payload", payload}});
  }
  json sent = json::array();
};

// The hub's own terminal added a dish and raised a quantity on an order while another terminal
// settled it: the settle names the lines it billed, the paid bill is held to exactly those, and
// the hub's page is told what was left off, with the part the kitchen already had.
TEST_F(PushTest, ASettleHoldsTheHubsLinesToTheLinesItBilled) {
  auto events = std::make_shared<RecordingEvents>();
  state_->events = events;
  start(kToken, "R1");
  const auto seed = [this] {
    run_sql(
        "DELETE FROM orders; DELETE FROM order_items; DELETE FROM sync_queue; DELETE FROM unbilled_line_notices;"
        "INSERT INTO orders (id, restaurant_id, order_number, created_at, updated_at, status, subtotal, total_amount) "
        "VALUES ('o', 'R1', 1, 1, 300, 'ACTIVE', 590, 590);"
        "INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, printed_quantity, "
        "created_at, updated_at, deleted_at) VALUES "
        "('kebab', 'R1', 'o', 'm', 'Seekh Kebab', 200, 1, 1, 1, 300, NULL),"
        "('naan', 'R1', 'o', 'm', 'Butter Naan', 60, 3, 2, 1, 500, NULL),"
        "('paneer', 'R1', 'o', 'm', 'Paneer Tikka', 250, 1, 0, 1, 500, NULL),"
        "('gone', 'R1', 'o', 'm', 'Lassi', 80, 1, 0, 1, 500, 450);");
  };
  json settled = order_row("o", 600);
  settled.update({{"status", "PAID"}, {"subtotal", 260}, {"total_amount", 260}});
  json naan = item_row("naan", "o", 400);  // older than the hub's raise to 3
  naan["quantity"] = 1;

  // An older terminal names no lines: the order is settled as it comes.
  seed();
  expect_reply(push({{"orders", {settled}}, {"orderItems", {naan}}}), 200, ok_reply());
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM order_items WHERE order_id = 'o' AND deleted_at IS NULL")[0]["n"], 3);
  EXPECT_EQ(events->sent, json::array());
  EXPECT_EQ(count("unbilled_line_notices"), 0);

  seed();
  settled["billed_lines"] = json::parse(R"([{"id":"kebab","quantity":1},{"id":"naan","quantity":1}])");
  expect_reply(push({{"orders", {settled}}, {"orderItems", {naan}}}), 200, ok_reply());
  EXPECT_EQ(rows("SELECT id, quantity, printed_quantity, deleted_at IS NOT NULL AS off FROM order_items ORDER BY id"),
            json::parse(R"([{"id":"gone","quantity":1,"printed_quantity":0,"off":1},)"
                        R"({"id":"kebab","quantity":1,"printed_quantity":1,"off":0},)"
                        R"({"id":"naan","quantity":1,"printed_quantity":1,"off":0},)"
                        R"({"id":"paneer","quantity":1,"printed_quantity":0,"off":1}])"));
  EXPECT_EQ(rows("SELECT status, subtotal, total_amount FROM orders"),
            json::parse(R"([{"status":"PAID","subtotal":260.0,"total_amount":260.0}])"));
  EXPECT_EQ(events->sent, json::parse(R"([{"event":"mesh-unbilled-lines","payload":{"lines":[)"
                                      R"({"id":"naan","order_id":"o","quantity":2.0,"printed_quantity":1.0},)"
                                      R"({"id":"paneer","order_id":"o","quantity":1.0,"printed_quantity":0.0}]}}])"));
  // The same lines are kept for the page until it has billed them, should it not hear the event.
  EXPECT_EQ(rows("SELECT restaurant_id, line_id, order_id, quantity, printed_quantity FROM unbilled_line_notices "
                 "ORDER BY line_id"),
            json::parse(R"([{"restaurant_id":"R1","line_id":"naan","order_id":"o","quantity":2.0,"printed_quantity":1.0},)"
                        R"({"restaurant_id":"R1","line_id":"paneer","order_id":"o","quantity":1.0,"printed_quantity":0.0}])"));
  // The cloud and the other terminals follow: each changed line has its queue row, and the
  // order's carries no list of lines.
  EXPECT_EQ(rows("SELECT entity_id FROM sync_queue WHERE entity_type = 'order_items' ORDER BY entity_id"),
            json::parse(R"([{"entity_id":"naan"},{"entity_id":"paneer"}])"));
  for (const json& queued : rows("SELECT payload FROM sync_queue WHERE entity_type = 'orders'")) {
    EXPECT_FALSE(json::parse(queued["payload"].get<std::string>()).contains("billed_lines"));
  }
}

// A new row without a column the table cannot fill in is the sender's fault: a plain 400 naming it,
// never the database's own text, and nothing of the push stays.
TEST_F(PushTest, ANewRowWithoutARequiredMemberAnswers400) {
  start(kToken, "R1");
  struct Case {
    const char* table;
    const char* missing;
  };
  const Case cases[] = {{"orders", "order_number"}, {"orders", "created_at"}, {"order_items", "menu_item_id"},
                        {"order_items", "name"},    {"order_items", "price"},   {"order_items", "quantity"},
                        {"order_items", "created_at"}};
  for (const Case& c : cases) {
    json order = order_row("o1");
    json item = item_row("i1", "o1");
    const bool is_order = std::string_view(c.table) == "orders";
    (is_order ? order : item).erase(c.missing);
    expect_reply(push({{"orders", {order}}, {"orderItems", {item}}}), 400,
                 error_reply(std::string(is_order ? "Pushed order o1" : "Pushed order item i1") + " has no " + c.missing),
                 c.missing);
    expect_nothing_written(c.missing);
  }
}

TEST_F(PushTest, AFailingRowUndoesTheWholePush) {
  start(kToken, "R1");
  json broken = order_row("o3");
  broken.erase("order_number");  // passes the schema, breaks NOT NULL
  const json orders = {order_row("o1"), order_row("o2"), broken, order_row("o4"), order_row("o5")};
  auto reply = push({{"orders", orders}, {"orderItems", {item_row("i1", "o1")}}});
  expect_reply(reply, 400, error_reply("Pushed order o3 has no order_number"));
  expect_nothing_written();
  broken["order_number"] = nullptr;
  reply = push({{"orders", {order_row("o1"), broken}}});
  expect_reply(reply, 400, error_reply("Pushed order o3 has no order_number"));
  expect_nothing_written();

  // An item without price passes the schema and is refused the same way.
  json priceless = item_row("i1", "o1");
  priceless.erase("price");
  reply = push({{"orders", {order_row("o1")}}, {"orderItems", {priceless}}});
  expect_reply(reply, 400, error_reply("Pushed order item i1 has no price"));
  expect_nothing_written();
}

// A push of 60,000 rows once held the page's database for half a minute. It is written in
// chunks, and a call that comes while it runs answers within a second.
TEST_F(PushTest, ALargePushLetsOtherCallsInBetweenItsChunks) {
  start(kToken, "R1");
  constexpr int kOrders = 30'000;
  json orders = json::array();
  json items = json::array();
  for (int i = 0; i < kOrders; ++i) {
    json order = order_row("o" + std::to_string(i));
    order["subtotal"] = 180;  // its line's figures
    order["total_amount"] = 180;
    orders.push_back(order);
    items.push_back(item_row("i" + std::to_string(i), "o" + std::to_string(i)));
  }
  auto pending = std::async(std::launch::async, [&] { return push({{"orders", orders}, {"orderItems", items}}); });
  // Provably in flight: its first chunk has committed, its last row is not written yet.
  while (count("orders") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::chrono::steady_clock::duration slowest{};
  for (int call = 0; call < 5; ++call) {
    const auto started = std::chrono::steady_clock::now();
    (void)count("order_items");
    slowest = std::max(slowest, std::chrono::steady_clock::now() - started);
  }
  EXPECT_LT(count("order_items"), kOrders) << "the push ended before the calls were measured";
  EXPECT_LT(slowest, std::chrono::seconds(1));

  expect_reply(pending.get(), 200, ok_reply());
  EXPECT_EQ(count("orders"), kOrders);
  EXPECT_EQ(count("order_items"), kOrders);
  EXPECT_EQ(count("sync_queue"), 2 * kOrders);
}

// A push that fails after several chunks committed takes them back: the peer was told it failed,
// so nothing of it stays. What was stored before the push stays as it was.
TEST_F(PushTest, AFailureAfterCommittedChunksTakesThemBack) {
  start(kToken, "R1");
  run_sql("INSERT INTO orders (id, restaurant_id, order_number, created_at, updated_at, status) VALUES "
          "('live', 'R1', 1, 1, 10, 'PAID');");
  const json before = rows("SELECT * FROM orders");
  json orders = json::array({order_row("live")});
  json items = json::array();
  for (int i = 0; i < 2'000; ++i) {
    orders.push_back(order_row("o" + std::to_string(i)));
    items.push_back(item_row("i" + std::to_string(i), "o" + std::to_string(i)));
  }
  json priceless = item_row("last", "o1");
  priceless.erase("price");  // passes the schema, breaks NOT NULL at the very end
  items.push_back(priceless);
  expect_reply(push({{"orders", orders}, {"orderItems", items}}), 400, error_reply("Pushed order item last has no price"));
  EXPECT_EQ(rows("SELECT * FROM orders"), before);
  EXPECT_EQ(count("order_items"), 0);
  EXPECT_EQ(count("sync_queue"), 0);
}

TEST_F(PushTest, OrdersAreWrittenBeforeItemsWhateverTheBodyOrder) {
  start(kToken, "R1");
  json broken_order = order_row("o1");
  broken_order.erase("created_at");
  json broken_item = item_row("i1", "o1");
  broken_item.erase("name");
  // Both are refused at the write; the order's refusal is the one reported.
  const std::string body = R"({"orderItems":[)" + broken_item.dump() + R"(],"orders":[)" + broken_order.dump() + "]}";
  expect_reply(push_text(body), 400, error_reply("Pushed order o1 has no created_at"));
  expect_nothing_written();

  // A member given twice is refused rather than read either way.
  auto reply = push_text(R"({"orders":[],"orders":[)" + order_row("o2").dump() + "]}");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  EXPECT_EQ(body_of(reply), error_reply("Push body names `orders` twice"));
  expect_nothing_written();
}

TEST_F(PushTest, ATableWithoutReadableColumnsFailsThePush) {
  start(kToken, "R1");
  run_sql("ALTER TABLE order_items RENAME TO order_items_moved");
  auto reply = push({{"orders", {order_row("o1")}}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 500);
  EXPECT_NE(body_of(reply)["error"].get<std::string>().find("order_items"), std::string::npos);
  EXPECT_EQ(count("orders"), 0);
  EXPECT_EQ(count("sync_queue"), 0);
}

TEST_F(PushTest, DatabaseLockFailureAnswers500) {
  start(kToken, "R1");
  db_->poison_connection_for_test();
  expect_reply(push({{"orders", {order_row("o1")}}}), 500, error_reply("Database mutex poisoned"));
}

TEST_F(PushTest, ASavepointHeldOpenByThePageIsWaitedForThenAnswered503) {
  start(kToken, "R1");
  // The page's statements run as its session; the push, on the hub's threads, as the core.
  const auto page_sql = [this](const std::string& sql) {
    core::Database::CallerScope page("page-1", false);
    run_sql(sql);
  };
  page_sql("SAVEPOINT page_sp");
  const auto started = std::chrono::steady_clock::now();
  expect_reply(push({{"orders", {order_row("o1")}}}), 503, error_reply(kTransactionOpenText));
  EXPECT_GE(std::chrono::steady_clock::now() - started, kOpenTransactionWait);
  page_sql("ROLLBACK TO page_sp; RELEASE page_sp");
  expect_nothing_written();

  // A savepoint that ends within the wait lets the push through, committed on its own.
  page_sql("SAVEPOINT page_sp");
  auto pending = std::async(std::launch::async, [&] { return push({{"orders", {order_row("o1")}}}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  page_sql("ROLLBACK TO page_sp; RELEASE page_sp");
  expect_reply(pending.get(), 200, ok_reply());
  EXPECT_EQ(count("orders"), 1);
  EXPECT_EQ(count("sync_queue"), 1);
}

TEST_F(PushTest, ApplyPayloadOverRowsInMemory) {
  PushRows orders = {order_row("o1"), order_row("o2")};
  PushRows items = {item_row("i1", "o1")};
  {
    core::Database::CallerScope page("page-1", false);
    run_sql("SAVEPOINT page_sp");
  }
  auto refused = apply_push_payload(*db_, orders, "R1", items, std::chrono::milliseconds(50));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().status, 503);
  {
    core::Database::CallerScope page("page-1", false);
    run_sql("RELEASE page_sp");
  }

  auto applied = apply_push_payload(*db_, orders, "R1", items, std::chrono::milliseconds(50));
  ASSERT_TRUE(applied.ok()) << applied.error().text;
  EXPECT_EQ(count("orders"), 2);
  EXPECT_EQ(count("order_items"), 1);
  EXPECT_EQ(rows("SELECT DISTINCT restaurant_id FROM sync_queue"), json::parse(R"([{"restaurant_id":"R1"}])"));
  EXPECT_EQ(count("sync_queue"), 4) << "three rows written, and o1 totalled from its line";
}

TEST_F(PushTest, BodyLimitAndTokenBeforeBody) {
  start(kToken, "R1");
  expect_reply(push_text(padded_body(kMeshBodyLimit)), 200, ok_reply(), "exactly the limit");
  expect_reply(push_text(padded_body(kMeshBodyLimit + 1)), 413, error_reply(kPayloadTooLargeText), "one byte over");
  expect_reply(push_text(padded_body(kMeshBodyLimit + 1), {}), 401, error_reply(kUnauthorizedText),
               "no token and over the limit");

  // A chunked body has no length to check up front: it is cut off at the limit.
  const std::string big = padded_body(kMeshBodyLimit + 1);
  std::size_t offset = 0;
  auto reply = client().post_chunked(
      "/api/mesh/push", auth(),
      [&] {
        const std::size_t n = std::min<std::size_t>(1 << 20, big.size() - offset);
        offset += n;
        return big.substr(offset - n, n);
      },
      "application/json");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 413);
  expect_nothing_written();
}

TEST_F(PushTest, MultipartBodyIsRefusedWithoutBreakingTheHub) {
  start(kToken, "R1");
  const std::string parts =
      "--tamrix-part\r\nContent-Disposition: form-data; name=\"orders\"\r\nContent-Type: application/json\r\n\r\n[]\r\n"
      "--tamrix-part--\r\n";
  auto reply = client().post("/api/mesh/push", auth(), parts, "multipart/form-data; boundary=tamrix-part");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 500);
  EXPECT_EQ(body_of(reply)["success"], false);
  expect_reply(push({{"orders", {order_row("o1")}}}), 200, ok_reply(), "the hub still serves");
}

TEST_F(PushTest, ConcurrentPushesAllLand) {
  start(kToken, "R1");
  std::vector<std::future<TestHttpResult>> pending;
  for (int i = 0; i < 6; ++i) {
    pending.push_back(std::async(std::launch::async, [this, i] {
      return push({{"orders", {order_row("o" + std::to_string(i))}}});
    }));
  }
  for (auto& p : pending) expect_reply(p.get(), 200, ok_reply());
  EXPECT_EQ(count("orders"), 6);
  EXPECT_EQ(count("sync_queue"), 6);
}

}  // namespace
}  // namespace tamrix::mesh::testing
