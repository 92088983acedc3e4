#include "mesh/copy_rules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace tamrix::mesh {

namespace {

using json = nlohmann::json;

const json* member(const json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// The row's updated_at in milliseconds; absent or not a number reads as none.
std::optional<double> updated_at_of(const json& row) {
  for (const char* spelling : {"updated_at", "updatedAt"}) {
    const json* value = member(row, spelling);
    if (value != nullptr && value->is_number()) return value->get<double>();
  }
  return std::nullopt;
}

bool is_newer(const json& held, const json& pushed) {
  const auto pushed_at = updated_at_of(pushed);
  return pushed_at && *pushed_at > updated_at_of(held).value_or(0);
}

bool same_time(const json& held, const json& pushed) {
  const auto pushed_at = updated_at_of(pushed);
  const auto held_at = updated_at_of(held);
  return pushed_at && held_at && *pushed_at == *held_at;
}

bool is_cancel(const std::string& status) { return status == "CANCELLED" || status == "VOIDED"; }

// The hub's own record of a second payment of another order.
bool is_second_payment_record(const json& row) {
  for (const char* spelling : {"duplicate_of", "duplicateOf"}) {
    const json* value = member(row, spelling);
    if (value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty()) return true;
  }
  return false;
}

// The copy's table, by id else by name; empty when it names none.
std::string table_of(const json& row) {
  for (const char* spelling : {"table_id", "tableId", "table_name", "tableName"}) {
    const json* value = member(row, spelling);
    if (value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty()) return value->get<std::string>();
  }
  return {};
}

// Whether the pushed copy puts the order on another table than the held one.
bool moves_table(const json& held, const json& pushed) {
  const std::string pushed_table = table_of(pushed);
  return !pushed_table.empty() && pushed_table != table_of(held);
}

// Whether two paid copies of one order come from two settles, that is two payments. Each settle of
// this release stamps its own id, and a terminal of this release never settles without one: its
// paid copy without an id is an older bill it edited. A terminal of the previous release stamps
// none, so two of its paid copies made at different times are two payments.
bool from_different_settles(const json& held, const json& pushed, bool sender_stamps_settles) {
  const std::string held_settle = settle_id_of(held);
  const std::string pushed_settle = settle_id_of(pushed);
  if (!held_settle.empty() && !pushed_settle.empty()) return held_settle != pushed_settle;
  if (!pushed_settle.empty()) return true;
  if (sender_stamps_settles) return false;
  if (!held_settle.empty()) return true;
  return !same_time(held, pushed);
}

}  // namespace

bool is_finished_status(const std::string& status) {
  return status == "PAID" || status == "CANCELLED" || status == "VOIDED" || status == "MERGED" || status == "CLOSED";
}

bool is_live_status(const std::string& status) {
  return status == "ACTIVE" || status == "BILLED" || status == "ON_HOLD" || status == "PENDING_ACCEPTANCE";
}

std::string status_of(const json& row) {
  const json* value = member(row, "status");
  if (value == nullptr || !value->is_string()) return {};
  std::string text = value->get<std::string>();
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string settle_id_of(const json& row) {
  for (const char* spelling : {"settle_id", "settleId"}) {
    const json* value = member(row, spelling);
    if (value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty()) {
      return value->get<std::string>();
    }
  }
  return {};
}

std::string merged_into_of(const json& row) {
  const json* parent = member(row, "parent_order_id");
  return parent != nullptr && parent->is_string() ? parent->get<std::string>() : std::string();
}

std::string closed_by_of(const json& row) {
  for (const char* spelling : {"closed_by", "closedBy"}) {
    const json* value = member(row, spelling);
    if (value != nullptr && value->is_string()) return value->get<std::string>();
  }
  return {};
}

bool is_deleted_row(const json& row) {
  const json* deleted = member(row, "deleted_at");
  return deleted != nullptr && !deleted->is_null();
}

OrderJudgement judge_order_copy(const json* held, const json& pushed, bool sender_stamps_settles) {
  const std::string pushed_status = status_of(pushed);
  if (held == nullptr) return {OrderVerdict::Create, is_finished_status(pushed_status), false};
  const std::string held_status = status_of(*held);
  const bool newer = is_newer(*held, pushed);
  const auto by_time = [&](bool carries) {
    return OrderJudgement{newer ? OrderVerdict::Replace : OrderVerdict::Keep, carries, false};
  };
  // A void or a deletion names the payment it undoes: a copy paid by that same payment is no new
  // payment that missed it, but that payment as its terminal last had it (an Edit Bill made before the
  // void reached it, or an older copy sent again). The void or the deletion stands.
  const bool pays_held_settle = pushed_status == "PAID" && !is_deleted_row(pushed) && !settle_id_of(*held).empty() &&
                                settle_id_of(*held) == settle_id_of(pushed);
  if (is_deleted_row(*held)) {
    if (pays_held_settle) return {OrderVerdict::KeepUndonePayment, false, false};
    return by_time(newer && is_finished_status(pushed_status));
  }

  // A second payment's record handed back (voided) is final: the same copy pushed again after a
  // cut is the hand-back already taken; any other copy would hand the money back a second time.
  if (is_second_payment_record(*held) && is_cancel(held_status)) {
    if (same_time(*held, pushed) && held_status == pushed_status) return {OrderVerdict::Keep, true, false};
    return {OrderVerdict::HandBackRefused, false, false};
  }

  if (pays_held_settle && is_cancel(held_status)) return {OrderVerdict::KeepUndonePayment, false, false};

  if (is_finished_status(held_status) && is_live_status(pushed_status)) {
    if (held_status == "PAID" && newer && moves_table(*held, pushed)) return {OrderVerdict::KeepPaidOverMove, false, false};
    return {OrderVerdict::Keep, false, false};
  }
  if (is_live_status(held_status) && is_finished_status(pushed_status)) return {OrderVerdict::Replace, true, false};

  if (held_status == "PAID" && pushed_status == "PAID") {
    if (from_different_settles(*held, pushed, sender_stamps_settles)) return {OrderVerdict::SecondSettle, false, false};
    // A terminal of this release names the settle of every payment it holds: a paid copy naming
    // none is no copy of the payment held here, and never takes its place.
    if (sender_stamps_settles && !settle_id_of(*held).empty() && settle_id_of(pushed).empty()) {
      return {OrderVerdict::KeepPaid, false, false};
    }
    // The same settle again, or its terminal's later edit of the bill: its lines come with it.
    return by_time(true);
  }
  if (held_status == "PAID" && is_finished_status(pushed_status)) {
    // Only a terminal that holds this very payment may undo it (a manager voiding the bill).
    const std::string held_settle = settle_id_of(*held);
    if (!held_settle.empty() && held_settle == settle_id_of(pushed)) return by_time(newer);
    return {OrderVerdict::KeepPaid, false, false};
  }
  // A merge into another bill is a close too: the payment stands and the merged copies come off.
  if ((is_cancel(held_status) || held_status == "MERGED") && pushed_status == "PAID") {
    return {OrderVerdict::Replace, true, true};
  }

  if (held_status == "MERGED" && pushed_status == "MERGED" && !merged_into_of(pushed).empty() &&
      !merged_into_of(*held).empty() && merged_into_of(pushed) != merged_into_of(*held)) {
    return {OrderVerdict::KeepMerged, false, false};
  }
  // Two finished copies of the same status and time: the hub took this finish from an earlier
  // attempt of the same push.
  if (is_finished_status(held_status) && held_status == pushed_status && same_time(*held, pushed)) {
    return {OrderVerdict::Keep, true, false};
  }
  return by_time(newer && is_finished_status(pushed_status));
}

bool line_copy_replaces(const json& held, const json& pushed) { return is_newer(held, pushed); }

bool hands_back_held_record(const json& held, const json& pushed) {
  if (status_of(held) != "PAID" || is_deleted_row(held) || is_deleted_row(pushed) || !is_second_payment_record(held)) return false;
  const std::string settle = settle_id_of(held);
  return is_cancel(status_of(pushed)) && !settle.empty() && settle == settle_id_of(pushed);
}

std::string note_of(const json& row) {
  const json* notes = member(row, "notes");
  return notes != nullptr && notes->is_string() ? notes->get<std::string>() : std::string();
}

NoteVerdict judge_note_copy(const json& held, const json& pushed, const json* base_notes) {
  if (base_notes == nullptr || member(pushed, "notes") == nullptr || is_deleted_row(held) || is_deleted_row(pushed)) {
    return NoteVerdict::ByTime;
  }
  const std::string from = base_notes->is_string() ? base_notes->get<std::string>() : std::string();
  const std::string sent = note_of(pushed);
  const std::string kept = note_of(held);
  if (sent == kept) return NoteVerdict::ByTime;
  if (kept == from) return NoteVerdict::SentStands;
  if (sent == from) return NoteVerdict::HeldStays;
  return NoteVerdict::Crossed;
}

namespace {

// One number in two spellings (2 and 2.0) is one value.
bool same_value(const json& a, const json& b) {
  if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
  return a == b;
}

json value_of(const json& row, const std::string& column) {
  auto it = row.find(column);
  return it == row.end() ? json(nullptr) : *it;
}

// Columns the column rule leaves as sent: what names or stamps the row, what the hub derives (a
// live bill's figures, from its lines), and what rules of their own judge (status, settles,
// removal, merges, what the kitchen has of a dish).
bool judged_elsewhere(const std::string& column, bool line) {
  static const std::set<std::string> kEither = {"id", "restaurant_id", "restaurantId", "created_at", "createdAt",
                                                "updated_at", "updatedAt", "deleted_at", "server_id", "serverId"};
  static const std::set<std::string> kOrder = {"status", "settle_id", "settled_by", "closed_by", "parent_order_id",
                                               "duplicate_of", "order_number", "origin_terminal", "subtotal",
                                               "gst_amount", "total_amount", "billed_lines"};
  static const std::set<std::string> kLine = {"kot_printed", "printed_quantity", "kotPrinted", "printedQuantity"};
  return kEither.count(column) != 0 || (line ? kLine : kOrder).count(column) != 0;
}

// What a cashier reads off a bill: a copy of it that differs from the hub's in one of these must go
// back to its sender, stamped anew. Any other difference (stamps of prints, stock and loyalty done,
// how the GST is reckoned, which terminals fill in alike but not always) leaves the copy its sender's
// time, by which its terminal knows the change for its own.
bool shown_on_the_bill(const std::string& column, bool line) {
  static const std::set<std::string> kOrder = {"discount_amount", "discount_type", "discount_reason", "table_id",
                                               "table_name", "section_name", "order_type", "payment_mode",
                                               "customer_id", "customer_phone", "covers"};
  static const std::set<std::string> kLine = {"quantity", "price", "name", "menu_item_id", "notes"};
  return (line ? kLine : kOrder).count(column) != 0;
}

}  // namespace

// The `base_*` members of the previous exchange name these, and their rules tell.
bool told_by_own_rule(const std::string& column, bool line) {
  static const std::set<std::string> kOrder = {"discount_amount", "discount_type", "discount_reason", "table_id",
                                               "table_name", "section_name", "order_type"};
  static const std::set<std::string> kLine = {"quantity", "order_id", "notes"};
  return (line ? kLine : kOrder).count(column) != 0;
}

ColumnVerdict judge_column(const json& held, const json& sent, const json& start) {
  if (same_value(sent, start)) return ColumnVerdict::Unchanged;
  if (same_value(held, start) || same_value(held, sent)) return ColumnVerdict::Written;
  return ColumnVerdict::Crossed;
}

RebasedCopy rebase_on_held(const json& held, json& pushed, const json& starts, bool line) {
  RebasedCopy rebased;
  // A copy flagged printed had all of its own quantity sent: said as a number, so that it still
  // says so once the quantity is the hub's.
  if (line && pushed.contains("quantity")) {
    pushed["printed_quantity"] = kitchen_quantity(pushed);
    pushed.erase("printedQuantity");
    pushed.erase("kotPrinted");
  }
  for (auto it = pushed.begin(); it != pushed.end(); ++it) {
    const std::string& column = it.key();
    if (judged_elsewhere(column, line) || column.rfind("base_", 0) == 0) continue;
    const json kept = value_of(held, column);
    auto start = starts.find(column);
    const ColumnVerdict verdict =
        start == starts.end() ? ColumnVerdict::Unchanged : judge_column(kept, it.value(), *start);
    if (verdict == ColumnVerdict::Written) {
      if (!same_value(kept, it.value())) rebased.written.push_back(column);
      continue;
    }
    // Which bill a dish is on is never the hub's by this rule: a dish moved elsewhere is left to the
    // rules of moves (the caller judges no such copy column by column).
    if (line && column == "order_id") continue;
    if (verdict == ColumnVerdict::Crossed) {
      if (told_by_own_rule(column, line)) {
        rebased.crossed_by_own_rule.push_back(column);
        continue;
      }
      rebased.crossed.push_back({column, it.value()});
    }
    // A column the held row lacks is not one the hub can take a value of: it stays as sent.
    if (!held.contains(column)) continue;
    if (!same_value(kept, it.value()) && shown_on_the_bill(column, line)) rebased.takes_held_values = true;
    it.value() = kept;
  }
  if (line && pushed.contains("quantity")) {
    const json& quantity = pushed["quantity"];
    pushed["kot_printed"] = quantity.is_number() && pushed["printed_quantity"].get<double>() >= quantity.get<double>() ? 1 : 0;
  }
  return rebased;
}

bool crosses_held_change(const json& held, const json& pushed, const char* column, const json& base) {
  const json* pushed_value = member(pushed, column);
  if (pushed_value == nullptr) return false;
  const json* held_value = member(held, column);
  const json kept = held_value == nullptr ? json(nullptr) : *held_value;
  // One number in two spellings (2 and 2.0) is one value.
  const auto same = [](const json& a, const json& b) {
    if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
    return a == b;
  };
  return !same(*pushed_value, base) && !same(kept, base) && !same(kept, *pushed_value);
}

namespace {

// The column's value, else its camelCase twin's.
const json* either(const json& row, const char* snake, const char* camel) {
  const json* value = member(row, snake);
  return value == nullptr || value->is_null() ? member(row, camel) : value;
}

const json* printed_member(const json& line) { return either(line, "printed_quantity", "printedQuantity"); }
const json* flag_member(const json& line) { return either(line, "kot_printed", "kotPrinted"); }

bool is_flagged(const json* value) {
  if (value == nullptr) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0;
  return value->is_string() && (*value == "1" || *value == "true");
}

std::optional<double> quantity_of(const json& line) {
  const json* quantity = member(line, "quantity");
  if (quantity == nullptr || !quantity->is_number()) return std::nullopt;
  return quantity->get<double>();
}

double kitchen_quantity_at(const json& line, double quantity) {
  const json* printed = printed_member(line);
  const double marked = printed != nullptr && printed->is_number() ? printed->get<double>() : 0;
  return std::max({0.0, marked, is_flagged(flag_member(line)) ? quantity : 0.0});
}

// Whole numbers stay whole in the row and in the queued copy the cloud takes.
json quantity_json(double value) {
  if (value == std::floor(value) && std::abs(value) < 1e15) return static_cast<std::int64_t>(value);
  return value;
}

}  // namespace

double kitchen_quantity(const json& line) { return kitchen_quantity_at(line, quantity_of(line).value_or(0)); }

void merge_kitchen_marks(const json* held, json& pushed) {
  if (member(pushed, "quantity") == nullptr && printed_member(pushed) == nullptr && flag_member(pushed) == nullptr) return;
  const double quantity = quantity_of(pushed).value_or(held != nullptr ? quantity_of(*held).value_or(0) : 0);
  const double printed = std::max(held != nullptr ? kitchen_quantity(*held) : 0.0, kitchen_quantity_at(pushed, quantity));
  // One spelling each: the writer would map a camelCase twin onto the same column.
  pushed.erase("printedQuantity");
  pushed.erase("kotPrinted");
  pushed["printed_quantity"] = quantity_json(printed);
  pushed["kot_printed"] = printed >= quantity ? 1 : 0;
}

std::optional<json> kitchen_marks_raised(const json& held, const json& pushed) {
  const double held_quantity = quantity_of(held).value_or(0);
  const double sent = kitchen_quantity_at(pushed, quantity_of(pushed).value_or(held_quantity));
  if (sent <= kitchen_quantity(held)) return std::nullopt;
  return json{{"printed_quantity", quantity_json(sent)}, {"kot_printed", sent >= held_quantity ? 1 : 0}};
}

}  // namespace tamrix::mesh
