// A bill merged twice (T1's into T2's, then T2's into T3's) with real order ids: the copies of
// copies get hashed ids the hub takes, and a payment that beats the merge still finds them by the
// paid bill's lines and takes them off the bill they were merged into.
#include <string>

#include "mesh/merged_line_id.h"
#include "mesh/push.h"
#include "mesh_test_support.h"

namespace tamrix::mesh::testing {
namespace {

const std::string kT1 = "0b6f3c52-8e4d-4a1b-9f27-5c3d1e8a7b64";
const std::string kT2 = "a4d2e6f8-1c3b-4d5e-8f7a-9b0c1d2e3f40";
const std::string kT3 = "5e8f1a2b-3c4d-4e5f-9a6b-7c8d9e0f1a2b";
// T1's dal, T2's two rotis, T3's lassi.
const std::string kDal = "7c1e9a3f-2b5d-4e8c-a6f1-3d9b0e2c5a47";
const std::string kRoti = "3e9d2c1b-0a4f-4b8e-9c7d-6f5e4d3c2b1a";
const std::string kLassi = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
// The dal as the first merge copied it onto T2, and as the second copied that copy onto T3.
const std::string kDalOnT2 = kT2 + "_m_" + kDal;
const std::string kDalOnT3 = kT3 + "_m_h21057032e9f714e7";
const std::string kRotiOnT3 = kT3 + "_m_" + kRoti;

class PushMergeTwiceTest : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    start(kToken, "R1");
    run_sql("INSERT INTO orders (id, restaurant_id, order_number, table_id, created_at, updated_at, status, subtotal, total_amount) "
            "VALUES ('" + kT1 + "', 'R1', 1, 't1', 1, 300, 'ACTIVE', 110, 110), ('" + kT2 + "', 'R1', 2, 't2', 1, 300, 'ACTIVE', 100, 100), "
            "('" + kT3 + "', 'R1', 3, 't3', 1, 300, 'ACTIVE', 80, 80);"
            "INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, created_at, updated_at) "
            "VALUES ('" + kDal + "', 'R1', '" + kT1 + "', 'm-dal', 'Dal Makhani', 110, 1, 1, 300), "
            "('" + kRoti + "', 'R1', '" + kT2 + "', 'm-roti', 'Tandoori Roti', 50, 2, 1, 300), "
            "('" + kLassi + "', 'R1', '" + kT3 + "', 'm-lassi', 'Lassi', 80, 1, 1, 300);");
  }

  static json order(const std::string& id, const std::string& table, const char* status, double subtotal, std::int64_t at) {
    json row = order_row(id, at);
    row.update({{"restaurant_id", "R1"}, {"table_id", table}, {"status", status}, {"subtotal", subtotal}, {"total_amount", subtotal}});
    return row;
  }
  static json merged(const std::string& id, const std::string& table, const std::string& into, double subtotal, std::int64_t at) {
    json row = order(id, table, "MERGED", subtotal, at);
    row["parent_order_id"] = into;
    return row;
  }
  static json line(const std::string& id, const std::string& on, const std::string& dish, const std::string& name, double price,
                   int quantity, std::int64_t at) {
    json row = item_row(id, on, at);
    row.update({{"restaurant_id", "R1"}, {"menu_item_id", dish}, {"name", name}, {"price", price}, {"quantity", quantity}});
    return row;
  }

  // The merging terminal's push of both merges, as its queue holds them.
  json both_merges(std::int64_t at) const {
    return {{"orders", {merged(kT1, "t1", kT2, 110, at), merged(kT2, "t2", kT3, 210, at), order(kT3, "t3", "ACTIVE", 290, at)}},
            {"orderItems",
             {line(kDalOnT2, kT2, "m-dal", "Dal Makhani", 110, 1, at), line(kDalOnT3, kT3, "m-dal", "Dal Makhani", 110, 1, at),
              line(kRotiOnT3, kT3, "m-roti", "Tandoori Roti", 50, 2, at)}}};
  }

  // Each dish is on exactly one bill that is live or paid.
  json dishes_billed() const {
    return rows("SELECT i.menu_item_id AS dish, SUM(i.quantity) AS n FROM order_items i JOIN orders o ON o.id = i.order_id "
                "WHERE i.deleted_at IS NULL AND o.status IN ('PAID', 'ACTIVE') GROUP BY i.menu_item_id ORDER BY dish");
  }
  json live_lines_of(const std::string& order_id) const {
    return rows("SELECT id FROM order_items WHERE deleted_at IS NULL AND order_id = '" + order_id + "' ORDER BY id");
  }
};

const json kEachDishOnce = json::parse(R"([{"dish":"m-dal","n":1},{"dish":"m-lassi","n":1},{"dish":"m-roti","n":2}])");

TEST_F(PushMergeTwiceTest, TheHubTakesABillMergedTwice) {
  ASSERT_EQ(merged_line_id(kT3, kDalOnT2), kDalOnT3);
  ASSERT_LE(kDalOnT3.size(), kMaxMergedLineIdBytes);
  const json answer = body_of(push(both_merges(600)));
  ASSERT_TRUE(answer.is_object()) << answer;
  EXPECT_EQ(answer["success"], true) << answer;
  EXPECT_EQ(rows("SELECT status, parent_order_id, subtotal FROM orders ORDER BY order_number"),
            json::parse(R"([{"status":"MERGED","parent_order_id":")" + kT2 + R"(","subtotal":110.0},)"
                        R"({"status":"MERGED","parent_order_id":")" + kT3 + R"(","subtotal":210.0},)"
                        R"({"status":"ACTIVE","parent_order_id":null,"subtotal":290.0}])"));
  EXPECT_EQ(live_lines_of(kT3), json::parse(R"([{"id":")" + kRotiOnT3 + R"("},{"id":")" + kDalOnT3 + R"("},{"id":")" + kLassi + R"("}])"));
  EXPECT_EQ(dishes_billed(), kEachDishOnce);
}

// The hub holds both merges; the other terminal, not having seen the second, settles T2 (its
// rotis and the dal merged in from T1): the payment stands and both of T2's copies come off T3,
// the hashed one too, so T3 bills only its lassi and every terminal is told to take them off.
TEST_F(PushMergeTwiceTest, APaymentThatBeatsTheMergeTakesTheHashedCopiesOff) {
  ASSERT_EQ(body_of(push(both_merges(600)))["success"], true);
  json settled = order(kT2, "t2", "PAID", 210, 700);
  settled.update({{"total_amount", 231}, {"payment_mode", "CASH"}, {"settle_id", "settle-b"},
                  {"billed_lines", {{{"id", kDalOnT2}, {"quantity", 1}}, {{"id", kRoti}, {"quantity", 2}}}}});
  const json settle = {{"orders", {settled}},
                       {"orderItems", {line(kDalOnT2, kT2, "m-dal", "Dal Makhani", 110, 1, 700),
                                       line(kRoti, kT2, "m-roti", "Tandoori Roti", 50, 2, 700)}}};
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(body_of(push(settle))["success"], true);
    EXPECT_EQ(rows("SELECT status, subtotal, total_amount FROM orders WHERE id IN ('" + kT2 + "', '" + kT3 + "') ORDER BY order_number"),
              json::parse(R"([{"status":"PAID","subtotal":210.0,"total_amount":231.0},{"status":"ACTIVE","subtotal":80.0,"total_amount":80.0}])"));
    EXPECT_EQ(live_lines_of(kT3), json::parse(R"([{"id":")" + kLassi + R"("}])"));
    EXPECT_EQ(rows("SELECT entity_id FROM sync_queue WHERE entity_id IN ('" + kDalOnT3 + "', '" + kRotiOnT3 + "') GROUP BY entity_id "
                   "ORDER BY entity_id"),
              json::parse(R"([{"entity_id":")" + kRotiOnT3 + R"("},{"entity_id":")" + kDalOnT3 + R"("}])"));
    EXPECT_EQ(dishes_billed(), kEachDishOnce);
  }
}

// The other way round: T2 was paid (with the dal merged in from T1) before the second merge
// reached the hub. The merge does not stand, and its copies stay off T3, the hashed one too,
// although its id no longer names the line it copies.
TEST_F(PushMergeTwiceTest, APaymentThatCameFirstKeepsTheHashedCopiesOff) {
  ASSERT_EQ(body_of(push({{"orders", {merged(kT1, "t1", kT2, 110, 500), order(kT2, "t2", "ACTIVE", 210, 500)}},
                          {"orderItems", {line(kDalOnT2, kT2, "m-dal", "Dal Makhani", 110, 1, 500)}}}))["success"],
            true);
  json settled = order(kT2, "t2", "PAID", 210, 600);
  settled.update({{"total_amount", 231}, {"payment_mode", "CASH"}, {"settle_id", "settle-c"},
                  {"billed_lines", {{{"id", kDalOnT2}, {"quantity", 1}}, {{"id", kRoti}, {"quantity", 2}}}}});
  ASSERT_EQ(body_of(push({{"orders", {settled}}, {"orderItems", json::array()}}))["success"], true);

  const json answer = body_of(push(both_merges(700)));
  EXPECT_EQ(answer["paidOrdersKept"], json::parse(R"([{"order_id":")" + kT2 + R"("}])")) << answer;
  EXPECT_EQ(live_lines_of(kT3), json::parse(R"([{"id":")" + kLassi + R"("}])"));
  EXPECT_EQ(dishes_billed(), kEachDishOnce);
}

}  // namespace
}  // namespace tamrix::mesh::testing
