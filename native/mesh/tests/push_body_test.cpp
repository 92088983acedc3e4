// Walking a push body row by row must see exactly what parsing it whole would.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mesh/push_body.h"

namespace tamrix::mesh {
namespace {

using json = nlohmann::json;

struct Walked {
  Expected<PushBodyShape, std::string> shape;
  std::vector<std::pair<PushMember, json>> rows;
};

Walked walk(const std::string& body) {
  std::vector<std::pair<PushMember, json>> rows;
  auto shape = walk_push_body(body, [&](PushMember member, json& row) { rows.emplace_back(member, row); });
  return {std::move(shape), std::move(rows)};
}

TEST(WalkPushBody, HandsOverEveryElementWholeAndInOrder) {
  const json orders = {json{{"id", "o1"}, {"nested", {{"a", {1, 2, {{"b", nullptr}}}}}}}, 5, json::array({1, 2}),
                       nullptr, "text"};
  const json items = {json{{"id", "i1"}, {"order_id", "o1"}}};
  const json body = {{"orderItems", items}, {"orders", orders}, {"other", {{"orders", 5}, {"orderItems", {1}}}}};
  Walked walked = walk(body.dump());
  ASSERT_TRUE(walked.shape.ok()) << walked.shape.error();
  EXPECT_EQ(walked.shape->orders, MemberShape::Array);
  EXPECT_EQ(walked.shape->order_items, MemberShape::Array);
  ASSERT_EQ(walked.rows.size(), 6u);
  EXPECT_EQ(walked.rows[0], std::make_pair(PushMember::OrderItems, items[0]));  // document order
  for (size_t i = 0; i < orders.size(); ++i) {
    EXPECT_EQ(walked.rows[i + 1], std::make_pair(PushMember::Orders, orders[i])) << i;
  }
}

TEST(WalkPushBody, ReportsTheShapeOfEachMember) {
  struct Case {
    std::string body;
    MemberShape orders;
    MemberShape items;
  };
  const Case cases[] = {
      {"{}", MemberShape::Absent, MemberShape::Absent},
      {R"({"orders":null,"orderItems":[]})", MemberShape::Null, MemberShape::Array},
      {R"({"orders":{"id":"o1"},"orderItems":5})", MemberShape::Other, MemberShape::Other},
      {R"({"orders":"[]","orderItems":false})", MemberShape::Other, MemberShape::Other},
      {R"({"x":{"orders":{}},"orderItems":[[]]})", MemberShape::Absent, MemberShape::Array},
  };
  for (const Case& c : cases) {
    Walked walked = walk(c.body);
    ASSERT_TRUE(walked.shape.ok()) << c.body;
    EXPECT_EQ(walked.shape->orders, c.orders) << c.body;
    EXPECT_EQ(walked.shape->order_items, c.items) << c.body;
    if (c.orders != MemberShape::Array) {
      for (const auto& row : walked.rows) EXPECT_NE(row.first, PushMember::Orders) << c.body;
    }
  }
}

TEST(WalkPushBody, RefusesWhatIsNoPayloadObject) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "parse error"},
      {"{} x", "parse error at line 1, column 4"},
      {"{\n\"orders\": [}", "line 2"},
      {"null", "invalid type: null"},
      {"[{\"orders\": []}]", "invalid type: array"},
      {"5", "invalid type: number"},
      {R"({"orders":[],"orders":[]})", "duplicate field `orders`"},
      {R"({"orderItems":null,"orderItems":[]})", "duplicate field `orderItems`"},
  };
  for (const auto& [body, message] : cases) {
    Walked walked = walk(body);
    ASSERT_FALSE(walked.shape.ok()) << body;
    EXPECT_NE(walked.shape.error().find(message), std::string::npos) << body << " -> " << walked.shape.error();
  }
  EXPECT_TRUE(walk(" {\"orders\": []} \t\r\n").shape.ok()) << "trailing blanks are allowed";
}

}  // namespace
}  // namespace tamrix::mesh
