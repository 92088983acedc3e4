// The hub's copy of the page's order calculator (GST split into equal halves, after the discount or
// on the undiscounted subtotal), so an order the hub totals from its lines carries to the paisa
// the figures a terminal's cart gives the same lines. Every step is the page's, in the same
// binary floating point and the same order of operations: change one, change both.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tamrix::mesh {

// The page's round2: x × 100 rounded to the nearest integer (halves upward), divided by 100.
double round2(double x);

// A stored figure as the page reads it with Number(): a finite number as it is, a text that
// spells one as that number, anything else 0.
double stored_amount(const nlohmann::json& value);

struct OrderTotals {
  double subtotal = 0;
  double gst_amount = 0;
  double discount_amount = 0;
  double total_amount = 0;
};

// The sum of the lines' amounts, each price × quantity rounded to paise, then rounded: the
// subtotal of an order (each line an object with `price` and `quantity`).
double lines_subtotal(const nlohmann::json& lines);

// The totals the order service stores for a subtotal: subtotal never below 0, discount never
// above it, GST at `rate` percent in `mode` ("PRE_DISCOUNT", or any other text for after the
// discount).
OrderTotals compute_order_totals(double subtotal, double rate, double discount, std::string_view mode);

}  // namespace tamrix::mesh
