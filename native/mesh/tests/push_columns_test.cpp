// Changes, not copies: a terminal's copy of a live bill or dish carries what each column it changed
// started from, and the hub writes only those changes. A column the sender never changed keeps the
// value another terminal gave it, whichever copy is newer.
#include <string>

#include "mesh/protocol.h"
#include "mesh/push.h"
#include "mesh_test_support.h"

namespace tamrix::mesh::testing {
namespace {

// T3's bill on the hub: Dal x1 and Naan x2 (₹320 + 5 % GST), as every terminal pulled it at 100.
constexpr const char* kBill =
    "INSERT INTO orders (id, restaurant_id, order_number, table_id, table_name, created_at, updated_at, status, "
    "subtotal, gst_rate, gst_amount, discount_amount, total_amount, payment_mode) "
    "VALUES ('b', 'R1', 1, 't3', 'T3', 1, 100, 'ACTIVE', 320, 5, 16, 0, 336, 'CASH');"
    "INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, printed_quantity, "
    "kot_printed, created_at, updated_at) VALUES ('dal', 'R1', 'b', 'm-dal', 'Dal Makhani', 220, 1, 0, 0, 1, 100),"
    "('naan', 'R1', 'b', 'm-naan', 'Butter Naan', 50, 2, 0, 0, 1, 100);";

// Seeds one live bill with two dishes, then lets each test play two terminals. Where another
// terminal or the hub's cashier acted first, run_sql writes that change straight into the hub's
// tables; push then sends a copy that may be stale. In base_columns a copy lists the columns its
// sender touched with the values they started from, and a column left out is a plain copy that
// must not overwrite the hub. The tests read back the stored rows, and in places the reply, which
// names the changes that lost.
class PushColumnsTest : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    start(kToken, "R1");
    run_sql(kBill);
  }
  // B's copy of the bill as it last pulled it, stamped `at`, with what its changes started from.
  static json bill_copy(std::int64_t at, const json& starts) {
    // The figures are those of a bill with a second Dal: 2 x 220 + 2 x 50 = 540, 5 % of it is 27,
    // together 567. The seeded bill has 320, 16 and 336, so a test can tell whose figures were
    // kept.
    return {{"id", "b"},          {"restaurant_id", "R1"}, {"order_number", 7},     {"table_id", "t3"},
            {"table_name", "T3"}, {"created_at", 1},       {"updated_at", at},      {"status", "ACTIVE"},
            {"subtotal", 540},    {"gst_rate", 5},         {"gst_amount", 27},      {"discount_amount", 0},
            {"total_amount", 567}, {"payment_mode", "CASH"}, {"base_columns", starts}};
  }
  static json dal_copy(double quantity, double printed, std::int64_t at, const json& starts) {
    // kot_printed follows from the two counts: 1 once everything ordered is printed, else 0.
    // dal_copy(1, 1, ...) gives 1 and dal_copy(2, 0, ...) gives 0.
    return {{"id", "dal"},          {"restaurant_id", "R1"}, {"order_id", "b"},   {"menu_item_id", "m-dal"},
            {"name", "Dal Makhani"}, {"price", 220},         {"quantity", quantity}, {"printed_quantity", printed},
            {"kot_printed", printed >= quantity ? 1 : 0}, {"created_at", 1}, {"updated_at", at},
            {"base_columns", starts}};
  }
  json bill() const { return rows("SELECT * FROM orders WHERE id = 'b'")[0]; }
  json dal() const { return rows("SELECT * FROM order_items WHERE id = 'dal'")[0]; }
};

TEST_F(PushColumnsTest, ADishAddedOnAStaleCopyKeepsTheDiscountAnotherTerminalGaveFirst) {
  // A gave ₹100 off on the hub; B, which had not pulled it, adds a Dal: its line change carries the
  // bill's figures and the discount it last saw.
  run_sql("UPDATE orders SET discount_amount = 100, gst_amount = 11, total_amount = 231, updated_at = 200 WHERE id = 'b'");
  // The line started from quantity 1, which the hub still holds, so the raise to 2 stands.
  json line = dal_copy(2, 0, 300, {{"quantity", 1}});
  // discount_amount is listed with start 0 and is also sent as 0. Being listed is therefore not
  // enough to count as a change, and the hub's 100 stays.
  auto reply = push({{"orders", {bill_copy(300, {{"subtotal", 320}, {"gst_amount", 16}, {"discount_amount", 0},
                                                  {"total_amount", 336}})}},
                     {"orderItems", {line}}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200) << reply->body;
  EXPECT_EQ(reply->header(kMeshExchangeHeader), "2");
  EXPECT_FALSE(body_of(reply).contains("discountsOverruled")) << "B changed no discount: nothing to tell";
  const json held = bill();
  EXPECT_EQ(held["discount_amount"], 100);
  EXPECT_EQ(held["subtotal"], 540);
  // The discount comes off before the tax: 540 - 100 = 440, 5 % is 22, together 462. The 567 in
  // the copy was worked out without the discount and is not taken.
  EXPECT_EQ(held["total_amount"], 462) << "totalled by the hub: (540 - 100) + 5 %";
  EXPECT_GT(held["updated_at"].get<std::int64_t>(), 300) << "stamped anew: B holds its own copy at 300 and takes this one back";
  EXPECT_EQ(dal()["quantity"], 2);
}

TEST_F(PushColumnsTest, AColumnItsSenderNeverChangedKeepsAnotherTerminalsChange) {
  struct Case {
    const char* name;
    const char* hub_change;
    json order;
    json line;
    const char* check;
    json expected;
  };
  // Each case pairs a change already on the hub, stamped 200, with a copy stamped 300. The copy is
  // newer in every case, so a rule by which the newer row wins would fail them all. A null order
  // or line means that part is left out of the push.
  const Case cases[] = {
      {"the bill moved to T1 first; B raised a dish on it",
       "UPDATE orders SET table_id = 't1', table_name = 'T1', updated_at = 200 WHERE id = 'b'",
       bill_copy(300, json::object()), dal_copy(2, 0, 300, {{"quantity", 1}}),
       "SELECT table_id AS v FROM orders WHERE id = 'b'", "t1"},
      {"the Dal raised to 4 first; B printed a ticket of its 1 (a newer copy)",
       "UPDATE order_items SET quantity = 4, updated_at = 200 WHERE id = 'dal'", nullptr,
       dal_copy(1, 1, 300, json::object()), "SELECT quantity AS v FROM order_items WHERE id = 'dal'", 4},
      {"the payment mode set to UPI first; B changed the customer",
       "UPDATE orders SET payment_mode = 'UPI', updated_at = 200 WHERE id = 'b'",
       [] {
         // The phone starts from null because the seeded bill has none. Naming it in the starts
         // marks it as changed, while the CASH in the same copy is not named and must not undo the
         // UPI.
         json copy = bill_copy(300, {{"customer_phone", nullptr}});
         copy["customer_phone"] = "9845012345";
         return copy;
       }(),
       nullptr, "SELECT payment_mode || '/' || customer_phone AS v FROM orders WHERE id = 'b'", "UPI/9845012345"},
  };
  for (const Case& c : cases) {
    // The ids are the same in every case, so the old rows must go before the seed is inserted
    // again. The queue is cleared with them, to keep one case's changes out of the next.
    run_sql(std::string("DELETE FROM orders; DELETE FROM order_items; DELETE FROM sync_queue;") + kBill);
    run_sql(c.hub_change);
    json body = {{"orders", json::array()}, {"orderItems", json::array()}};
    if (!c.order.is_null()) body["orders"].push_back(c.order);
    if (!c.line.is_null()) body["orderItems"].push_back(c.line);
    auto reply = push(body);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, 200) << c.name << ": " << reply->body;
    EXPECT_EQ(rows(c.check)[0]["v"], c.expected) << c.name;
  }
  // Looks at the last case alone, as each round seeds afresh: that push held no line, so the Dal
  // keeps its seeded quantity.
  EXPECT_EQ(dal()["quantity"], 1);
}

TEST_F(PushColumnsTest, KitchenMarksOfAStaleCopyStillCount) {
  run_sql("UPDATE order_items SET quantity = 4, updated_at = 200 WHERE id = 'dal'");
  // The copy says quantity 1, printed 1 and therefore kot_printed 1. Its printed count is taken
  // although no starts are listed, its quantity is not, and the mark has to be worked out again
  // from 1 printed of 4.
  ASSERT_EQ(push({{"orderItems", {dal_copy(1, 1, 300, json::object())}}})->status, 200);
  const json line = dal();
  EXPECT_EQ(line["quantity"], 4);
  EXPECT_EQ(line["printed_quantity"], 1) << "the ticket B printed was printed";
  EXPECT_EQ(line["kot_printed"], 0) << "three of the four Dal are still to go to the kitchen";
}

TEST_F(PushColumnsTest, AChangeMadeFromAValueTheHubNoLongerHoldsIsToldAndTheFirstStands) {
  run_sql("UPDATE orders SET payment_mode = 'UPI', updated_at = 200 WHERE id = 'b'");
  // The change started from CASH but the hub holds UPI by now, so the two terminals changed the
  // same column. The later CARD is dropped and reported back in columnsOverruled.
  json copy = bill_copy(300, {{"payment_mode", "CASH"}});
  copy["payment_mode"] = "CARD";
  auto reply = push({{"orders", {copy}}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(body_of(reply)["columnsOverruled"],
            json::parse(R"([{"table":"orders","id":"b","order_id":"b","column":"payment_mode","sent":"CARD"}])"));
  EXPECT_EQ(bill()["payment_mode"], "UPI");
}

TEST_F(PushColumnsTest, AChangeFromWhatTheHubHoldsStandsInACopyOlderThanTheHubs) {
  // The hub's cashier printed the Dal at 500 (stamping the bill); B's change of the bill's customer
  // was made at 300 from what the hub still holds.
  run_sql("UPDATE orders SET updated_at = 500 WHERE id = 'b'");
  // What decides is the starting value: null matches what the hub holds, so the phone is taken
  // although the copy's 300 is older than the hub's 500.
  json copy = bill_copy(300, {{"customer_phone", nullptr}});
  copy["customer_phone"] = "9845012345";
  ASSERT_EQ(push({{"orders", {copy}}})->status, 200);
  const json held = bill();
  EXPECT_EQ(held["customer_phone"], "9845012345");
  EXPECT_EQ(held["total_amount"], 336) << "the stale figures of the copy are not taken";
  EXPECT_GT(held["updated_at"].get<std::int64_t>(), 500) << "stamped anew, so every terminal takes it";
}

TEST_F(PushColumnsTest, ADishMovedToANewBillStaysMovedWhenTheHubsCashierWroteANoteOnItSince) {
  run_sql("UPDATE order_items SET notes = 'extra crisp', updated_at = 500 WHERE id = 'naan'");
  // The new bill goes without base_columns, since the hub holds no earlier row for it to differ
  // from. Its subtotal of 100 is the two Naan at 50, and 5 % brings it to 105.
  json child = bill_copy(300, json::object());
  child.erase("base_columns");
  child.update({{"id", "c"}, {"parent_order_id", "b"}, {"subtotal", 100}, {"total_amount", 105}});
  // order_id is the one column listed as changed, from b to c. The null in notes is a plain copy,
  // so the hub's newer note survives the move.
  json naan = {{"id", "naan"}, {"restaurant_id", "R1"}, {"order_id", "c"}, {"menu_item_id", "m-naan"}, {"name", "Butter Naan"},
               {"price", 50}, {"quantity", 2}, {"notes", nullptr}, {"created_at", 1}, {"updated_at", 300},
               {"base_order_id", "b"}, {"base_quantity", 2}, {"base_columns", {{"order_id", "b"}}}};
  auto reply = push({{"orders", {child}}, {"orderItems", {naan}}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200) << reply->body;
  EXPECT_EQ(rows("SELECT order_id, notes FROM order_items WHERE id = 'naan'"),
            json::parse(R"([{"order_id":"c","notes":"extra crisp"}])"));
  // No copy of bill b is pushed, yet its subtotal falls from 320 to 220: the hub has to total the
  // bill a dish leaves as well.
  EXPECT_EQ(rows("SELECT id, status, subtotal FROM orders ORDER BY id"),
            json::parse(R"([{"id":"b","status":"ACTIVE","subtotal":220.0},{"id":"c","status":"ACTIVE","subtotal":100.0}])"));
}

// B and C both remove the Naan between exchanges; B's removal reaches the hub first. C's removal,
// sent as its ids only (its terminal no longer holds the line), is the same change: taken, not refused.
TEST_F(PushColumnsTest, ASecondRemovalOfADishRemovedAlreadyIsTaken) {
  const auto removal = [](std::int64_t at) {
    return json{{"id", "naan"}, {"order_id", "b"}, {"restaurant_id", "R1"}, {"deleted_at", at}, {"updated_at", at}};
  };
  // The first round removes a line that is held, the second one that is already removed. The
  // status is checked in both rounds, so a repeated removal must not turn into an error.
  for (const std::int64_t at : {300, 400}) {
    auto reply = push({{"orders", json::array()}, {"orderItems", {removal(at)}}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << at << ": " << reply->body;
  }
  // The first removal's time stays: the repeat at 400 does not stamp the row again.
  EXPECT_EQ(rows("SELECT deleted_at FROM order_items WHERE id = 'naan'"), json::parse(R"([{"deleted_at":300}])"));
  EXPECT_EQ(bill()["subtotal"], 220);
}

TEST_F(PushColumnsTest, StartsThatAreNoObjectAnswer400) {
  // An array in place of the object. Even an empty one is refused, and is not read as a copy
  // without changes.
  json copy = bill_copy(300, json::array());
  auto reply = push({{"orders", {copy}}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  EXPECT_EQ(body_of(reply), error_reply("Pushed order b has base_columns as array, not what its changes started from"));
  // The refused push leaves no queue row behind, so nothing of it is passed on.
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM sync_queue")[0]["n"], 0);
}

}  // namespace
}  // namespace tamrix::mesh::testing
