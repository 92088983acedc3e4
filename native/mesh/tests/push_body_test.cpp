// Walking a push body row by row must see exactly what parsing it whole would.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mesh/push_body.h"

namespace tamrix::mesh {
namespace {

using json = nlohmann::json;

// Runs walk_push_body over complete bodies and keeps both of its results: the shape it returns for
// the two members, and the rows it hands to the callback along the way. The tests compare those
// rows with the values the body was built from, check that absent, null and wrongly typed members
// are told apart, and pin the exact message for each kind of refusal. The shape holds either a
// value or an error, so it is checked with ok() before it is read.
struct Walked {
  Expected<PushBodyShape, std::string> shape;
  std::vector<std::pair<PushMember, json>> rows;
};

Walked walk(const std::string& body) {
  // Each row is copied in the callback, so the collected rows do not depend on what the walker
  // does with its own row afterwards.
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
  // Names count at the top level alone: orders inside "x" leaves the member Absent. An explicit
  // null is reported as Null and not as Absent.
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

// The sender is told in plain words what was wrong, never with the parser's text (which quotes
// the bytes it read, not UTF-8 ones included).
TEST(WalkPushBody, RefusesWhatIsNoPayloadObject) {
  // Lines and columns count from 1. In "{} x" the stray x is column 4; a body that breaks off is
  // reported one past its last byte, column 13 after twelve bytes. In the UTF-8 case column 20 is
  // the first bad byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Push body is empty"},
      {"{} x", "Push body is not valid JSON (line 1, column 4)"},
      {"{\n\"orders\": [}", "Push body is not valid JSON (line 2, column 12)"},
      {"{\"orders\": [", "Push body ends before its JSON does (line 1, column 13)"},
      {"null", "Push body must be an object with orders and orderItems, not null"},
      {"[{\"orders\": []}]", "Push body must be an object with orders and orderItems, not array"},
      {"5", "Push body must be an object with orders and orderItems, not number"},
      {R"({"orders":[],"orders":[]})", "Push body names `orders` twice"},
      {R"({"orderItems":null,"orderItems":[]})", "Push body names `orderItems` twice"},
      {R"({"orders":[{"id":"o1","total_amount":1e999}]})", "Push body holds a number too large to read"},
      {"{\"orders\":[{\"id\":\"o\xff\xfe\"}]}", "Push body holds bytes that are not UTF-8 (line 1, column 20)"},
  };
  for (const auto& [body, message] : cases) {
    Walked walked = walk(body);
    ASSERT_FALSE(walked.shape.ok()) << body;
    EXPECT_EQ(walked.shape.error(), message) << body;
  }
  EXPECT_TRUE(walk(" {\"orders\": []} \t\r\n").shape.ok()) << "trailing blanks are allowed";
}

}  // namespace
}  // namespace tamrix::mesh
