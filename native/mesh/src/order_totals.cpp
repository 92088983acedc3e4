/*
 * Turns an order's figures into rounded money amounts. Values read from JSON pass through
 * stored_amount, lines_subtotal adds them up, and compute_order_totals derives discount, tax and
 * total from a subtotal. No state is kept, and a non-finite input counts as 0 instead of spreading
 * through the sums.
 */
#include "mesh/order_totals.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tamrix::mesh {

namespace {

// Math.round: the nearest integer, a half going up (towards +∞). The fraction x − floor(x) is
// exact for the figures an order holds, so the comparison with one half is too.
double js_round(double x) {
  if (!std::isfinite(x)) return x;
  const double down = std::floor(x);
  return x - down >= 0.5 ? down + 1.0 : down;
}

double finite_or_zero(double value) { return std::isfinite(value) ? value : 0.0; }

bool is_js_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// One half of the tax, each half rounded on its own so the two always match.
double tax_half(double rate, double taxable) { return round2(rate / 2.0 / 100.0 * taxable); }

}  // namespace

double round2(double x) { return js_round(x * 100.0) / 100.0; }

double stored_amount(const nlohmann::json& value) {
  if (value.is_number()) return finite_or_zero(value.get<double>());
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (!value.is_string()) return 0.0;
  const std::string& text = value.get_ref<const std::string&>();
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && is_js_space(text[first])) ++first;
  while (last > first && is_js_space(text[last - 1])) --last;
  if (first == last) return 0.0;
  const std::string trimmed = text.substr(first, last - first);
  char* end = nullptr;
  const double parsed = std::strtod(trimmed.c_str(), &end);
  // The whole trimmed text has to be a number: "12.50" gives 12.5, while "12abc" stops early and
  // counts as 0.
  if (end != trimmed.c_str() + trimmed.size()) return 0.0;
  return finite_or_zero(parsed);
}

double lines_subtotal(const nlohmann::json& lines) {
  double sum = 0;
  for (const auto& line : lines) {
    const auto price = line.find("price");
    const auto quantity = line.find("quantity");
    const double p = price == line.end() ? 0.0 : stored_amount(*price);
    const double q = quantity == line.end() ? 0.0 : stored_amount(*quantity);
    // Each line is rounded before it is added, so three lines of 0.333 × 1 give 0.99, not 1.00.
    sum = sum + round2(p * q);
  }
  return round2(sum);
}

OrderTotals compute_order_totals(double subtotal, double rate, double discount, std::string_view mode) {
  const double s = round2(std::max(finite_or_zero(subtotal), 0.0));
  // Capped at the subtotal, so a discount of 130 on 100 becomes 100 and the total cannot fall
  // below zero.
  const double d = round2(std::min(std::max(finite_or_zero(discount), 0.0), s));
  const double r = std::max(0.0, finite_or_zero(rate));

  double gst = 0;
  double total = 0;
  // PRE_DISCOUNT taxes the full subtotal; every other mode taxes what the discount leaves. With
  // subtotal 100, rate 5 and discount 10, the first gives tax 5 and total 95, the second tax 4.50
  // and total 94.50.
  if (mode == "PRE_DISCOUNT") {
    gst = tax_half(r, s) + tax_half(r, s);
    total = round2(s + gst - d);
  } else {
    double taxable = round2(s - d);
    if (s >= 0) taxable = std::max(0.0, taxable);
    gst = tax_half(r, taxable) + tax_half(r, taxable);
    total = round2(taxable + gst);
  }
  return OrderTotals{s, gst, d, total};
}

}  // namespace tamrix::mesh
