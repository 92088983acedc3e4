// The hub's order calculator against the page's: the shared cases were totalled by the page's
// calculator, and the hub must give the same figures to the paisa.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mesh/order_totals.h"

namespace tamrix::mesh::testing {
namespace {

using json = nlohmann::json;

// Loads cases made of bill lines, order fields and expected figures, and runs them through
// lines_subtotal, stored_amount and compute_order_totals. Figures are compared as exact doubles,
// with no tolerance, so a change in the order of rounding steps can fail here. The two tests
// before the shared cases pin the rounding and the reading of stored amounts separately, which
// tells a wrong helper from a wrong total. A file that cannot be opened gives empty text, and
// json::parse throws on that.
json shared_cases() {
  std::ifstream file(std::string(TAMRIX_SOURCE_DIR) + "/tests/support/order-totals-cases.json");
  std::stringstream text;
  text << file.rdbuf();
  return json::parse(text.str());
}

TEST(OrderTotalsTest, Round2RoundsHalvesUpwardInBinaryFloatingPoint) {
  // 1.005 has no exact binary form and is stored just below its decimal text, so it rounds to 1.
  // 0.125 is exact, a true half, and goes up to 0.13; -0.125 goes up as well, to -0.12, where
  // std::round on the hundredths would give -0.13.
  const std::pair<double, double> cases[] = {{1.005, 1},   {1.015, 1.01},  {0.285, 0.28}, {4.355, 4.36},
                                             {0.125, 0.13}, {-0.125, -0.12}, {2.49975, 2.5}, {10, 10}};
  for (const auto& [input, expected] : cases) EXPECT_EQ(round2(input), expected) << input;
}

TEST(OrderTotalsTest, StoredAmountsReadAsThePageReadsThem) {
  EXPECT_EQ(stored_amount(json(12.5)), 12.5);
  EXPECT_EQ(stored_amount(json(" 120.50 ")), 120.5);
  EXPECT_EQ(stored_amount(json("")), 0);
  // The whole text must be a number: a leading 12 is not picked out of "12abc".
  EXPECT_EQ(stored_amount(json("12abc")), 0);
  EXPECT_EQ(stored_amount(json(nullptr)), 0);
  EXPECT_EQ(stored_amount(json("Infinity")), 0);
  EXPECT_EQ(stored_amount(json::object()), 0);
}

TEST(OrderTotalsTest, AgreesWithThePageOnEverySharedCase) {
  const json cases = shared_cases();
  // Without this floor an empty or cut-down case file would pass, since the loop would have little
  // or nothing to compare.
  ASSERT_GT(cases.size(), 400u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const json& order = cases[i]["order"];
    // get<std::string>() throws on a JSON null, so a mode that is no string goes in as empty text.
    const json& mode = order["gst_mode"];
    const OrderTotals totals =
        compute_order_totals(lines_subtotal(cases[i]["lines"]), stored_amount(order["gst_rate"]),
                             stored_amount(order["discount_amount"]), mode.is_string() ? mode.get<std::string>() : "");
    const json& expected = cases[i]["expected"];
    EXPECT_EQ(totals.subtotal, expected["subtotal"].get<double>()) << "case " << i;
    EXPECT_EQ(totals.gst_amount, expected["gst_amount"].get<double>()) << "case " << i;
    EXPECT_EQ(totals.discount_amount, expected["discount_amount"].get<double>()) << "case " << i;
    EXPECT_EQ(totals.total_amount, expected["total_amount"].get<double>()) << "case " << i;
  }
}

}  // namespace
}  // namespace tamrix::mesh::testing
