// The column rule on its own: (held, sent, start) → verdict, and a live copy rebased on the hub's.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mesh/copy_rules.h"

namespace tamrix::mesh {
namespace {

using json = nlohmann::json;

// A sent value equal to its start is Unchanged, whatever the hub holds. Otherwise it is Written if
// the hub holds the start or the sent value already, and Crossed if all three differ, as with 100,
// 50 and 0.
TEST(ColumnRule, JudgesAChangeByTheValueItStartedFrom) {
  struct Case {
    const char* name;
    json held, sent, start;
    ColumnVerdict verdict;
  };
  const Case cases[] = {
      {"left as it started", 100, 0, 0, ColumnVerdict::Unchanged},
      {"left as it started, one number in two spellings", 100, 2.0, 2, ColumnVerdict::Unchanged},
      {"changed from what the hub holds", 0, 50, 0, ColumnVerdict::Written},
      {"changed to what the hub holds already", 50, 50, 0, ColumnVerdict::Written},
      {"changed from a value the hub no longer holds", 100, 50, 0, ColumnVerdict::Crossed},
      {"null is a value like any other", nullptr, "UPI", nullptr, ColumnVerdict::Written},
      {"text crossed", "UPI", "CARD", "CASH", ColumnVerdict::Crossed},
  };
  // The name is printed on failure, and EXPECT lets the remaining cases run.
  for (const Case& c : cases) EXPECT_EQ(judge_column(c.held, c.sent, c.start), c.verdict) << c.name;
}

TEST(ColumnRule, ALiveCopyRebasedOnTheHubsKeepsOnlyWhatItsSenderChanged) {
  const json held = {{"id", "o"},          {"status", "ACTIVE"},     {"discount_amount", 100},  {"table_id", "t1"},
                     {"payment_mode", "UPI"}, {"customer_phone", nullptr}, {"covers", 2},          {"subtotal", 320},
                     {"updated_at", 900}};
  // Not const, because the rebase rewrites this copy in place.
  json sent = {{"id", "o"},           {"status", "ACTIVE"},           {"discount_amount", 0}, {"table_id", "t2"},
               {"payment_mode", "CARD"}, {"customer_phone", "98450"}, {"covers", 2},          {"subtotal", 540},
               {"updated_at", 500}};
  // Changed here: the phone (from what the hub holds), the payment mode (from CASH, which the hub no
  // longer holds), the discount (from 50, which it no longer holds either).
  const json starts = {{"customer_phone", nullptr}, {"payment_mode", "CASH"}, {"discount_amount", 50}};
  const RebasedCopy rebased = rebase_on_held(held, sent, starts, false);

  // Held and start are both null, so the sent number is Written.
  EXPECT_EQ(sent["customer_phone"], "98450") << "a change made from the hub's value stands";
  // UPI, CARD and CASH all differ, so the column is crossed and the copy takes the held value.
  EXPECT_EQ(sent["payment_mode"], "UPI") << "the first change at the hub stands";
  // With no entry in starts the column counts as untouched, and t2 gives way to t1.
  EXPECT_EQ(sent["table_id"], "t1") << "a column its sender never changed is the hub's";
  // 100, 0 and 50 all differ too, yet the sent value stays and the column is missing from the
  // crossed list below.
  EXPECT_EQ(sent["discount_amount"], 0) << "the discount's crossing is judged and told by its own rule";
  EXPECT_EQ(sent["subtotal"], 540) << "figures the hub derives are left to it";
  EXPECT_EQ(sent["updated_at"], 500);
  // Asserted, not expected, since the next lines index the first element.
  ASSERT_EQ(rebased.crossed.size(), 1u);
  EXPECT_EQ(rebased.crossed[0].column, "payment_mode");
  // The record keeps the value that lost, which the copy itself no longer has.
  EXPECT_EQ(rebased.crossed[0].sent, "CARD");
  EXPECT_EQ(rebased.written, std::vector<std::string>{"customer_phone"});
}

// Empty starts mean the sender changed nothing, so the quantity goes from 3 back to the held 4
// without being reported as crossed or written. The printed quantity is exempt and stays at 3
// although the hub holds 0.
TEST(ColumnRule, ALineKeepsWhatTheKitchenHasAndTheHubsQuantityWhenItsSenderOnlyPrinted) {
  const json held = {{"id", "dal"}, {"order_id", "o"}, {"quantity", 4}, {"printed_quantity", 0}, {"price", 220}};
  json sent = {{"id", "dal"}, {"order_id", "o"}, {"quantity", 3}, {"printed_quantity", 3}, {"price", 220}};
  const RebasedCopy rebased = rebase_on_held(held, sent, json::object(), true);
  EXPECT_EQ(sent["quantity"], 4);
  EXPECT_EQ(sent["printed_quantity"], 3) << "what the kitchen has merges by the most sent, elsewhere";
  EXPECT_TRUE(rebased.crossed.empty());
  EXPECT_TRUE(rebased.written.empty());
}

}  // namespace
}  // namespace tamrix::mesh
