// A terminal's side of the LAN exchange (see shop_exchange.h). Each function names the page
// function of web/src/sync it mirrors.
#include "shop_exchange.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tamrix::mesh::sim {

namespace {

// numberOr of localSyncService.ts: a finite number, or a text that reads whole as one; else the fallback.
double number_or(const json& value, double fallback) {
  if (value.is_number()) return std::isfinite(value.get<double>()) ? value.get<double>() : fallback;
  if (!value.is_string()) return fallback;
  // The whole text has to be a number, with blanks allowed at both ends: " 12.5 " gives 12.5,
  // while "12 pcs" stops at the "p" and gives the fallback. A blank text returns before strtod
  // runs, and the finite test turns away "inf" and "nan", which strtod itself accepts.
  const std::string& text = value.get_ref<const std::string&>();
  const std::size_t first = text.find_first_not_of(" \t\n\r");
  if (first == std::string::npos) return fallback;
  char* end = nullptr;
  const double number = std::strtod(text.c_str() + first, &end);
  while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
  return *end == '\0' && std::isfinite(number) ? number : fallback;
}

// ---- the push body --------------------------------------------------------------------------------

// Of each entity type, the starting points a queued change keeps, each with the column it is of
// (BASE_KEYS of crossedChanges.ts).
const std::map<std::string, std::vector<std::pair<std::string, std::string>>>& base_keys() {
  // In each pair the first name is the member that a queued payload carries, the second the column
  // whose earlier value it holds. starting_points needs both: the first to read the start, the
  // second to see whether a row without a start still writes that column.
  static const std::map<std::string, std::vector<std::pair<std::string, std::string>>> keys = {
      {"order_items", {{"base_quantity", "quantity"}, {"base_order_id", "order_id"}, {"base_notes", "notes"}}},
      {"orders", {{"base_discount", "discount_amount"}, {"base_table_id", "table_id"}, {"base_total", "total_amount"}}},
  };
  return keys;
}

using Points = std::map<std::string, std::map<std::string, json>>;  // type → id → {base_*: value}

// startingPoints of crossedChanges.ts.
Points starting_points(const std::vector<QueueRow>& queued) {
  // Works slot by slot, a slot being one column of one entity. The first row in queue order that
  // decides a slot closes it for all later rows, so the start kept is the value before the whole
  // run of changes. With quantity going 2 to 3 and then 3 to 5, base_quantity stays 2, not 3.
  Points points;
  std::set<std::string> decided;
  for (const QueueRow& row : queued) {
    auto keys = base_keys().find(row.entity_type);
    if (keys == base_keys().end()) continue;
    for (const auto& [key, column] : keys->second) {
      // The zero characters keep the three parts apart, so that two different combinations of
      // type, id and column cannot run together into the same slot.
      const std::string slot = row.entity_type + '\0' + row.entity_id + '\0' + column;
      if (decided.count(slot) != 0) continue;
      const bool has_key = row.payload.contains(key);
      // A payload that is no object, or a DELETE that brings no start, closes the slot without a
      // point. A later row of the same entity can then not supply a start that belongs to the
      // middle of the run.
      if (!row.payload.is_object() || (row.operation == "DELETE" && !has_key)) {
        decided.insert(slot);
        continue;
      }
      if (has_key && (row.operation == "UPDATE" || row.operation == "DELETE")) {
        json& entity = points[row.entity_type][row.entity_id];
        if (entity.is_null()) entity = json::object();
        entity[key] = row.payload[key];
        decided.insert(slot);
      } else if (row.payload.contains(column) || row.operation != "UPDATE") {
        // A row that writes the column without naming its start, or that is neither UPDATE nor
        // DELETE, such as an insert, also closes the slot empty. An UPDATE that leaves the column
        // alone reaches neither branch, and the slot stays open for the next row.
        decided.insert(slot);
      }
    }
  }
  return points;
}

// pushedColumnStarts of columnStarts.ts: a change of kitchen marks alone needs no start.
bool kitchen_marks_alone(const json& payload) {
  static const std::set<std::string> marks = {"kot_printed", "printed_quantity", "kotPrinted", "printedQuantity",
                                              "updated_at", "updatedAt"};
  // An empty payload does not count as kitchen marks. Without this test the loop would find
  // nothing to object to and return true.
  if (payload.empty()) return false;
  for (const auto& [key, value] : payload.items()) {
    if (marks.count(key) == 0) return false;
  }
  return true;
}

// Collects for each order or line the starts of its changed columns, here as type, id and then
// column to start. It is all or nothing: one queued row that can't account for its columns takes
// the whole entity out, because a partial list would look complete. with_column_starts later sends
// the result as base_columns.
Points pushed_column_starts(const std::vector<QueueRow>& queued) {
  Points starts;
  std::set<std::string> without;
  for (const QueueRow& row : queued) {
    if (row.entity_type != "orders" && row.entity_type != "order_items") continue;
    const std::string slot = row.entity_type + '\0' + row.entity_id;
    // Once an entity is in this set its later rows are passed over, even those that do carry
    // base_columns.
    if (without.count(slot) != 0) continue;
    auto& of_type = starts[row.entity_type];
    const json* kept = nullptr;
    bool marks = false;
    if (row.operation == "UPDATE") {
      if (row.payload.contains("base_columns") && row.payload["base_columns"].is_object()) {
        kept = &row.payload["base_columns"];
      } else {
        marks = kitchen_marks_alone(row.payload);
      }
    }
    // Reached by an insert, a DELETE, or an UPDATE that has no base_columns object and touches
    // more than kitchen marks. Starts gathered from earlier rows of the entity are thrown away as
    // well.
    if (kept == nullptr && !marks) {
      without.insert(slot);
      of_type.erase(row.entity_id);
      continue;
    }
    // The entry is made even when the row holds kitchen marks alone. Such an entity ends with an
    // empty object and is sent with an empty base_columns, which differs from an excluded entity,
    // sent without that member.
    json& entity = of_type[row.entity_id];
    if (entity.is_null()) entity = json::object();
    if (kept != nullptr) {
      for (const auto& [column, start] : kept->items()) {
        // The first start seen for a column stays. With total starts of 100 and then 120 in two
        // queued rows, 100 is kept, the value before both changes.
        if (!entity.contains(column)) entity[column] = start;
      }
    }
  }
  return starts;
}

// The row is taken by value, so the base_* members go on the copy that is sent and the stored row
// never gets them. A row without points comes back unchanged.
json with_points(const std::string& type, json row, const Points& points) {
  auto of_type = points.find(type);
  if (of_type == points.end()) return row;
  auto base = of_type->second.find(text_of(row, "id"));
  if (base == of_type->second.end()) return row;
  for (const auto& [key, value] : base->second.items()) row[key] = value;
  return row;
}

// Takes starts from pushed_column_starts, not the points of starting_points. Both use the type
// Points, but the inner keys are plain column names in one and base_* names in the other, so the
// two maps must not be swapped.
json with_column_starts(const std::string& type, json row, const Points& starts) {
  auto of_type = starts.find(type);
  if (of_type == starts.end()) return row;
  auto kept = of_type->second.find(text_of(row, "id"));
  if (kept != of_type->second.end()) row["base_columns"] = kept->second;
  return row;
}

// forHubOfExchange of columnStarts.ts, and what a terminal of the previous release never sent.
json for_hub(json row, int exchange, bool previous_release) {
  // These members are dropped for an exchange number below 2 or for the previous release. That is
  // why for_hub must be the last step on each row in build_push_body: a member added after it
  // would go out whatever the hub speaks.
  if (exchange < 2 || previous_release) {
    for (const char* member : {"base_columns", "base_quantity", "base_discount", "base_table_id", "base_order_id",
                               "base_notes", "base_total", "closed_by"}) {
      row.erase(member);
    }
  }
  if (previous_release) {
    for (const char* member : {"settle_id", "settled_by", "billed_lines"}) row.erase(member);
  }
  return row;
}

// removedLines of localSyncService.ts: a line removed here goes as removed, from its DELETE row.
std::vector<json> removed_lines(const std::vector<QueueRow>& queued, const std::set<std::string>& present,
                                const std::string& restaurant) {
  std::vector<json> removed;
  std::map<std::string, std::size_t> at_index;
  for (const QueueRow& row : queued) {
    // A line still found in the local rows is sent from its row instead, so it is left out here
    // and can't appear twice in the body.
    if (row.entity_type != "order_items" || row.operation != "DELETE" || present.count(row.entity_id) != 0) continue;
    std::string order_id = text_of(row.payload, "order_id");
    if (order_id.empty()) order_id = text_of(row.payload, "orderId");
    // Without an order id under either spelling the line can't be sent. Its id is then missing
    // from the body, and take_push_answer leaves its queue row unsynced.
    if (order_id.empty()) continue;
    json line = {{"id", row.entity_id}, {"order_id", order_id}, {"deleted_at", row.created_at},
                 {"updated_at", row.created_at}, {"restaurant_id", restaurant}};
    // Map.set keeps the first place of an id and takes the newest row.
    if (auto it = at_index.find(row.entity_id); it != at_index.end()) {
      removed[it->second] = line;
    } else {
      at_index[row.entity_id] = removed.size();
      removed.push_back(line);
    }
  }
  return removed;
}

}  // namespace

// Builds what one push sends. The queue only says which orders and lines go; their contents come
// from the current local rows, apart from removed lines, which are rebuilt from their DELETE rows.
// Starts and billed lines are then added from the queue payloads. The caller should hand the same
// PushBody to take_push_answer, which uses its ids to settle the queue.
PushBody build_push_body(const PageRows& rows, const std::vector<QueueRow>& queued, const std::string& terminal,
                         const std::string& restaurant, int exchange, bool previous_release) {
  PushBody push;
  push.body = {{"orders", json::array()}, {"orderItems", json::array()}};
  push.bills_unbilled = !previous_release;
  std::set<std::string> order_ids;
  std::set<std::string> item_ids;
  for (const QueueRow& row : queued) {
    // Ids of every queued row are noted, also of types that are not sent. take_push_answer sorts
    // those out by type and by what the body holds.
    push.queue_ids.push_back(row.id);
    if (row.entity_type == "orders") order_ids.insert(row.entity_id);
    if (row.entity_type == "order_items") item_ids.insert(row.entity_id);
  }
  // readLocalRows: `SELECT * … WHERE id IN (…) AND restaurant_id = ?`, which SQLite answers by id.
  std::vector<json> orders;
  // The sets drop repeats, so an order with three queued changes is sent once, in its present
  // state. An id that has no row here, or a row of another restaurant, is left out.
  for (const std::string& id : order_ids) {
    if (const json* row = rows.order(id); row != nullptr && text_of(*row, "restaurant_id") == restaurant) orders.push_back(*row);
  }
  std::vector<json> present;
  std::set<std::string> present_ids;
  for (const std::string& id : item_ids) {
    if (const json* row = rows.line(id); row != nullptr && text_of(*row, "restaurant_id") == restaurant) {
      present.push_back(*row);
      present_ids.insert(id);
    }
  }
  const std::vector<json> removed = removed_lines(queued, present_ids, restaurant);
  // With nothing to send the body keeps its two empty arrays, which take_push_answer reads without
  // checking that they exist.
  if (orders.empty() && present.empty() && removed.empty()) return push;
  const Points points = starting_points(queued);
  const Points starts = pushed_column_starts(queued);
  for (const json& line : present) {
    push.body["orderItems"].push_back(
        for_hub(with_column_starts("order_items", with_points("order_items", line, points), starts), exchange, previous_release));
  }
  for (const json& line : removed) {
    // Removed lines get their base_* points but no base_columns, since pushed_column_starts
    // excludes an entity as soon as it meets its DELETE.
    push.body["orderItems"].push_back(for_hub(with_points("order_items", line, points), exchange, previous_release));
  }
  // billedLinesByOrder: each order's newest queued row that lists them.
  std::map<std::string, json> billed;
  for (const QueueRow& row : queued) {
    if (row.entity_type == "orders" && row.payload.contains("billed_lines") && row.payload["billed_lines"].is_array()) {
      // A later queued row replaces an earlier list as a whole; lists are not merged.
      billed[row.entity_id] = row.payload["billed_lines"];
    }
  }
  for (const json& order : orders) {
    json sent = with_column_starts("orders", with_points("orders", order, points), starts);
    sent.erase("duplicate_of");
    if (auto lines = billed.find(text_of(order, "id")); lines != billed.end()) sent["billed_lines"] = lines->second;
    // An order stored without an origin is one of this terminal's own, and the name is filled in
    // only on the copy sent. store_pulled_rows does the reverse and stores null when a pulled
    // order names this terminal.
    if (text_of(sent, "origin_terminal").empty()) sent["origin_terminal"] = terminal;
    push.body["orders"].push_back(for_hub(sent, exchange, previous_release));
  }
  return push;
}

// ---- the push's answer ----------------------------------------------------------------------------

void take_push_answer(PageContext& ctx, ExchangeState& state, const PushBody& push, const json& answer,
                      std::vector<Notice>& told, AfterPull& after) {
  // Reads one list of the answer. A member that is absent or no array gives an empty list, and
  // entries that are not objects are dropped, so the loops below need no checks of their own.
  const auto entries = [&answer](const char* member) {
    std::vector<json> listed;
    if (answer.contains(member) && answer[member].is_array()) {
      for (const json& entry : answer[member]) {
        if (entry.is_object()) listed.push_back(entry);
      }
    }
    return listed;
  };
  for (const json& line : entries("paidLinesKept")) {
    // Ids put in told_by_this_push keep store_pulled_rows from telling the same news again when
    // the pull brings the hub's version. Line ids and order ids share the one set. Lists below
    // that don't add to it leave the notices of the pull as they are.
    state.told_by_this_push.insert(text_of(line, "id"));
    told.push_back({"paidLinesKept", text_of(line, "order_id"), text_of(line, "id"), ""});
  }
  for (const json& order : entries("paidMovesKept")) {
    state.told_by_this_push.insert(text_of(order, "order_id"));
    told.push_back({"paidMovesKept", text_of(order, "order_id"), "", ""});
  }
  for (const json& line : entries("splitsShortened")) told.push_back({"splitsShortened", text_of(line, "order_id"), text_of(line, "id"), ""});
  // overruledChangesOf of crossedChanges.ts.
  for (const json& line : entries("lineChangesOverruled")) {
    state.told_by_this_push.insert(text_of(line, "id"));
    // One entry yields one detail, chosen in this order: a note, a removal, a move, and otherwise
    // the quantity. An entry that has both a text in notes and a moved_to is therefore told as
    // "note".
    const std::string detail = line.contains("notes") && line["notes"].is_string() ? "note"
                               : line.value("removed", false)                      ? "removed"
                               : !text_of(line, "moved_to").empty()                ? "moved"
                                                                                   : "quantity";
    told.push_back({"lineChangesOverruled", text_of(line, "order_id"), text_of(line, "id"), detail});
  }
  for (const json& order : entries("discountsOverruled")) told.push_back({"discountsOverruled", text_of(order, "order_id"), "", ""});
  for (const json& order : entries("billEditsRefused")) told.push_back({"billEditsRefused", text_of(order, "order_id"), "", ""});
  for (const json& order : entries("movesOverruled")) told.push_back({"movesOverruled", text_of(order, "order_id"), "", ""});
  for (const json& order : entries("mergesRefused")) {
    told.push_back({"mergesRefused", text_of(order, "order_id"), "", text_of(order, "sent_into")});
  }
  for (const json& line : entries("lineMovesRefused")) {
    state.told_by_this_push.insert(text_of(line, "id"));
    // The notice is filed under the order the line was to leave; the order it was sent to goes in
    // the detail.
    told.push_back({"lineMovesRefused", text_of(line, "from"), text_of(line, "id"), text_of(line, "sent_to")});
  }
  for (const json& order : entries("handBacksRefused")) told.push_back({"handBacksRefused", text_of(order, "order_id"), "", ""});
  for (const json& order : entries("paidOrdersKept")) {
    state.told_by_this_push.insert(text_of(order, "order_id"));
    told.push_back({"paidOrdersKept", text_of(order, "order_id"), "", ""});
  }
  for (const json& order : entries("paidTwice")) told.push_back({"paidTwiceAnswer", text_of(order, "order_id"), "", text_of(order, "duplicate_id")});

  std::vector<UnbilledNotice> unbilled;
  std::set<std::string> refused;
  if (!state.previous_release) {
    for (const json& line : entries("unbilledLines")) {
      UnbilledNotice notice{text_of(line, "id"), text_of(line, "order_id"), std::nullopt, std::nullopt, {}};
      if (notice.id.empty() || notice.order_id.empty()) continue;
      // A quantity counts only when it is a number above 0, while a printed quantity may also be
      // 0. Anything else leaves the field unset, so whoever bills the line can tell "not given"
      // from a real amount.
      if (line.contains("quantity") && line["quantity"].is_number() && amount(line["quantity"]) > 0) notice.quantity = amount(line["quantity"]);
      if (line.contains("printed_quantity") && line["printed_quantity"].is_number() && amount(line["printed_quantity"]) >= 0) {
        notice.printed_quantity = amount(line["printed_quantity"]);
      }
      refused.insert(notice.id);
      unbilled.push_back(notice);
    }
  }
  // The ids are taken from the body as sent, not from the queue. A queued row whose entity did not
  // make it into the body, for instance because its local row was missing, is thus not taken for
  // delivered.
  std::set<std::string> pushed;
  for (const char* member : {"orders", "orderItems"}) {
    for (const json& row : push.body[member]) pushed.insert(text_of(row, "id"));
  }
  const std::set<std::string> read(push.queue_ids.begin(), push.queue_ids.end());
  std::vector<const QueueRow*> done;
  for (QueueRow& row : ctx.rows.queue) {
    // Only rows read when the push was built may be settled. A change queued while the push was
    // under way has an id that is not in this set and waits for the next push, even if its order
    // was in this body.
    if (read.count(row.id) == 0 || (row.entity_type != "orders" && row.entity_type != "order_items")) continue;
    if (pushed.count(row.entity_id) == 0) continue;
    if (refused.count(row.entity_id) != 0) {
      for (UnbilledNotice& notice : unbilled) {
        // A refused line stays unsynced, and its queue ids travel with the notice.
        // bill_unbilled_lines marks them once it bills the order, so the change is neither lost
        // nor sent on as an ordinary one in between.
        if (notice.id == row.entity_id && row.entity_type == "order_items") notice.queue_row_ids.push_back(row.id);
      }
      continue;
    }
    row.synced = true;
    done.push_back(&row);
  }
  // noteSentHere of sync/sentHere.ts.
  std::vector<const QueueRow*> in_time = done;
  // Sorted by time so that the table left in sent_here is that of the latest change. The sort is
  // stable: two changes with the same created_at keep their queue order, and the later queued one
  // wins.
  std::stable_sort(in_time.begin(), in_time.end(), [](const QueueRow* a, const QueueRow* b) { return a->created_at < b->created_at; });
  for (const QueueRow* row : in_time) {
    ExchangeState::SentChange& change = state.sent_here[row->entity_type + ":" + row->entity_id];
    change.at = std::max(row->created_at, change.at);
    if (row->entity_type == "orders" && (row->payload.contains("table_id") || row->payload.contains("table_name"))) {
      const std::string table = text_of(row->payload, "table_id");
      // The table is kept as its id, or as its name when there is no id. table_of picks in the
      // same way, and the two must stay alike because store_pulled_rows compares their results.
      change.table = table.empty() ? text_of(row->payload, "table_name") : table;
    }
  }
  after.unbilled = std::move(unbilled);
}

// ---- the pull ---------------------------------------------------------------------------------------

namespace {

// Columns that are stored as pulled, with null when the copy lacks them. The amounts in the next
// list become 0 instead.
const char* const kOrderNullable[] = {"table_id", "table_name", "section_name", "daily_seq", "token_number",
                                      "discount_type", "discount_reason", "payment_mode", "staff_id", "staff_name",
                                      "customer_phone", "deleted_at", "parent_order_id", "customer_id", "settle_id",
                                      "settled_by", "duplicate_of", "closed_by"};
const char* const kOrderAmounts[] = {"subtotal", "gst_rate", "gst_amount", "discount_amount", "total_amount"};

// kitchenMarksOfCopy of web/src/model/kitchenMarks.ts.
json kitchen_marks_of_copy(const json* held, const json& copy) {
  const auto quantity_of = [](const json& line) -> std::optional<double> {
    const json& value = value_of(line, "quantity");
    if (value.is_null()) return std::nullopt;
    return amount(value);
  };
  // A copy that says nothing of the quantity is measured against the held line's quantity, and
  // against 0 when there is none either.
  const double quantity = quantity_of(copy).value_or(held != nullptr ? quantity_of(*held).value_or(0) : 0);
  json with_quantity = copy;
  with_quantity["quantity"] = quantity;
  // The larger of the two printed amounts wins, so an older copy can't make the kitchen print a
  // dish again. If the held line counts 3 printed and the copy 2 with a quantity of 5, the result
  // is printed_quantity 3 and kot_printed 0, because 3 is below 5.
  const double printed = std::max(held != nullptr ? kitchen_quantity(*held) : 0.0, kitchen_quantity(with_quantity));
  return {{"printed_quantity", js_number(printed)}, {"kot_printed", printed >= quantity ? 1 : 0}};
}

// The quantity is left out, not set to a default, when the row has none. kitchen_marks_of_copy
// relies on that to fall back on the held line's quantity.
json kitchen_copy_of(const json& row) {
  json copy = {{"printed_quantity", value_of(row, "printed_quantity")}, {"kot_printed", value_of(row, "kot_printed")}};
  if (!value_of(row, "quantity").is_null()) copy["quantity"] = number_or(row["quantity"], 1);
  return copy;
}

void fill_common(json& record, const json& row, std::int64_t now) {
  record["id"] = text_of(row, "id");
  // Written only when the copy names a restaurant. For a new row store_pulled_rows has already set
  // this terminal's restaurant, and that value then stands.
  if (!text_of(row, "restaurant_id").empty()) record["restaurant_id"] = row["restaurant_id"];
  record["created_at"] = js_number(number_or(value_of(row, "created_at"), static_cast<double>(now)));
  record["updated_at"] = js_number(number_or(value_of(row, "updated_at"), static_cast<double>(now)));
  record["server_id"] = value_of(row, "server_id").is_null() ? json(text_of(row, "id")) : row["server_id"];
}

// Fills every column it knows, with defaults for those the copy lacks. That suits a new row; for a
// held row update_fields must take the defaults out again.
void fill_order(json& record, const json& row, std::int64_t now) {
  fill_common(record, row, now);
  for (const char* name : kOrderNullable) record[name] = value_of(row, name);
  for (const char* name : kOrderAmounts) record[name] = js_number(number_or(value_of(row, name), 0));
  record["order_number"] = js_number(number_or(value_of(row, "order_number"), 0));
  record["source"] = value_of(row, "source").is_null() ? json("DIRECT") : row["source"];
  record["order_type"] = value_of(row, "order_type").is_null() ? json("DINE_IN") : row["order_type"];
  record["status"] = value_of(row, "status").is_null() ? json("ACTIVE") : row["status"];
  record["covers"] = js_number(number_or(value_of(row, "covers"), 1));
}

void fill_order_item(json& record, const json& row, std::int64_t now) {
  fill_common(record, row, now);
  record["order_id"] = value_of(row, "order_id");
  record["menu_item_id"] = value_of(row, "menu_item_id");
  record["name"] = value_of(row, "name").is_null() ? json("") : row["name"];
  record["price"] = js_number(number_or(value_of(row, "price"), 0));
  record["quantity"] = js_number(number_or(value_of(row, "quantity"), 1));
  record["notes"] = value_of(row, "notes");
  json copy = kitchen_copy_of(row);
  // The marks are measured against the quantity actually stored, which is 1 when the copy gave
  // none. Without this line a missing quantity would count as 0 and any line would pass as
  // printed.
  copy["quantity"] = record["quantity"];
  record.update(kitchen_marks_of_copy(nullptr, copy));
  record["kot_status"] = nullptr;
  record["deleted_at"] = value_of(row, "deleted_at");
}

// updateFields: the columns a newer copy writes over a held row.
json update_fields(const std::string& table, const json& row, std::int64_t now, const json& held) {
  json fields = json::object();
  if (table == "orders") {
    fill_order(fields, row, now);
  } else {
    fill_order_item(fields, row, now);
  }
  // fill_order_item sets kot_status to null whatever the copy says, so a value the copy does carry
  // is put back here.
  for (const char* name : {"kot_status", "deleted_at"}) {
    if (row.contains(name)) fields[name] = value_of(row, name);
  }
  // Columns absent from the copy are removed, or a partial copy would write defaults such as 0
  // totals or status ACTIVE over good held values.
  for (auto it = fields.begin(); it != fields.end();) {
    it = row.contains(it.key()) ? std::next(it) : fields.erase(it);
  }
  if (table == "order_items" && (row.contains("quantity") || row.contains("kot_printed") || row.contains("printed_quantity"))) {
    // This comes after the pruning because both marks are written even if the copy names just one
    // of them, or only a new quantity. The held line takes part, so printed amounts do not fall.
    fields.update(kitchen_marks_of_copy(&held, kitchen_copy_of(row)));
  }
  // A held row keeps its own id, order number and origin, whatever the newer copy says of them.
  for (const char* dropped : {"id", "order_number", "origin_terminal"}) fields.erase(dropped);
  return fields;
}

const std::set<std::string> kTerminalStatuses = {"PAID", "CANCELLED", "VOIDED", "MERGED", "CLOSED"};

// isNewerCopy of sync/syncConflict.ts.
bool is_newer_copy(const json& local, const json& incoming, const std::string& table) {
  if (table == "orders") {
    const std::string local_status = text_of(local, "status");
    const std::string incoming_status = text_of(incoming, "status");
    // For orders the status is weighed before the time. A closed order is never reopened by a live
    // copy, a live one always takes a closed copy, and PAID replaces CANCELLED or VOIDED, each
    // regardless of updated_at.
    if (kTerminalStatuses.count(local_status) != 0 && live_statuses().count(incoming_status) != 0) return false;
    if (live_statuses().count(local_status) != 0 && kTerminalStatuses.count(incoming_status) != 0) return true;
    if ((local_status == "CANCELLED" || local_status == "VOIDED") && incoming_status == "PAID") return true;
    if (local_status == "PAID" && kTerminalStatuses.count(incoming_status) != 0 && incoming_status != "PAID") {
      const std::string settle = text_of(local, "settle_id");
      // A paid order accepts another closed status only from a copy with the same, non-empty
      // settle_id. Even then the time test below still has to pass.
      if (settle.empty() || settle != text_of(incoming, "settle_id")) return false;
    }
  }
  const json& at = value_of(incoming, "updated_at");
  if (!at.is_number()) return false;
  // Strictly later: a copy with the same updated_at as the held row is not newer, so pulling a row
  // already held writes nothing.
  return amount(at) > amount_of(local, "updated_at");
}

// Stamps end in " on " and the terminal's name: for terminal T2, "Cashier on T2" matches and
// "Cashier on XT2" does not. A stamp that is no text matches no named terminal.
bool names_terminal(const json& stamp, const std::string& terminal) {
  const std::string text = stamp.is_string() ? stamp.get<std::string>() : "";
  const std::string suffix = " on " + terminal;
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string table_of(const json& row) {
  const std::string id = text_of(row, "table_id");
  return id.empty() ? text_of(row, "table_name") : id;
}

// recomputeLiveOrders: each live order the pull wrote to is totalled again from its stored lines.
void recompute_live_orders(PageRows& rows, const std::set<std::string>& order_ids) {
  for (const std::string& id : order_ids) {
    const json* order = rows.find_order(id);
    if (order == nullptr || !is_live(*order)) continue;
    const std::vector<const json*> lines = rows.stored_lines(id);
    // An order with no stored lines keeps the totals it was pulled with; computing from an empty
    // list would lose them.
    if (lines.empty()) continue;
    const Totals totals = order_totals_from_lines(*order, lines);
    json& stored = rows.orders[id];
    stored["subtotal"] = js_number(totals.subtotal);
    stored["gst_amount"] = js_number(totals.gst_amount);
    stored["discount_amount"] = js_number(totals.discount_amount);
    stored["total_amount"] = js_number(totals.total_amount);
  }
}

}  // namespace

// Merges a pull into the local rows, totals the touched live orders again, and then tells what the
// pull undid of this terminal's work. It depends on take_push_answer having run first, for the
// synced marks, told_by_this_push and sent_here. It returns false when a copy was passed over
// because a local change still waits, so the caller knows the pull was not fully taken in.
bool store_pulled_rows(PageContext& ctx, ExchangeState& state, const json& orders, const json& items, std::vector<Notice>& told) {
  PageRows& rows = ctx.rows;
  const auto own = [&ctx](const json& row) {
    const std::string restaurant = text_of(row, "restaurant_id");
    return restaurant.empty() || restaurant == ctx.restaurant;
  };
  std::set<std::string> waiting_orders;
  std::set<std::string> waiting_items;
  std::set<std::string> removed_here;
  for (const QueueRow* row : rows.unsynced()) {
    if (row->entity_type == "orders") waiting_orders.insert(row->entity_id);
    if (row->entity_type == "order_items") waiting_items.insert(row->entity_id);
    if (row->entity_type == "order_items" && row->operation == "DELETE" && rows.line(row->entity_id) == nullptr) {
      // A line whose removal is still waiting and whose row is already gone. Without this set the
      // pull would find no local row and bring the line back.
      removed_here.insert(row->entity_id);
    }
  }
  const std::int64_t now = ctx.clock.now();
  bool left_alone = false;
  bool wrote = false;
  std::set<std::string> touched;
  std::vector<std::string> cancels_overruled;
  std::vector<std::pair<std::string, json>> paid_elsewhere;
  std::vector<std::pair<std::string, json>> lines_taken_back;
  // Every step reads a row as it was before the pull (the page writes them in one batch after): each
  // id is written once, after it is read.

  const auto apply = [&](const std::string& table, const json& pulled) {
    std::set<std::string> seen;
    const std::set<std::string>& waiting = table == "orders" ? waiting_orders : waiting_items;
    // The newest copy of each id first: a pull may answer one id more than once.
    for (auto it = pulled.rbegin(); it != pulled.rend(); ++it) {
      const json& row = *it;
      if (!row.is_object() || !own(row) || text_of(row, "id").empty()) continue;
      const std::string id = text_of(row, "id");
      // Entries are marked as seen before any decision is made, so when the last copy of an id is
      // passed over, its earlier copies are not tried in its place.
      if (!seen.insert(id).second) continue;
      const json* held_row = table == "orders" ? rows.order(id) : rows.line(id);
      // A real copy, since the row behind held_row is overwritten below while the notices still
      // need its earlier table, quantity and updated_at.
      const std::optional<json> held = held_row != nullptr ? std::optional<json>(*held_row) : std::nullopt;
      const json* local = held ? &*held : nullptr;
      if (local == nullptr) {
        if (table == "order_items" && removed_here.count(id) != 0) continue;
        // A line that is already removed, names no menu item and was never held here is not worth
        // creating.
        if (table == "order_items" && is_removed(row) && value_of(row, "menu_item_id").is_null()) continue;
        json record = new_row(table);
        record["restaurant_id"] = ctx.restaurant;
        if (table == "orders") {
          fill_order(record, row, now);
          // The hub's own orders come without an origin; a record of this terminal's payment names it.
          const std::string origin = text_of(row, "origin_terminal").empty() ? "Cashier Hub" : text_of(row, "origin_terminal");
          record["origin_terminal"] = origin == ctx.terminal ? json(nullptr) : json(origin);
          rows.orders[id] = record;
        } else {
          fill_order_item(record, row, now);
          rows.put_line(record);
        }
        wrote = true;
      } else if (waiting.count(id) != 0 &&
                 !(table == "orders" && is_live(*local) && !text_of(row, "status").empty() && !is_live(row))) {
        // A row with an unsent change is not overwritten, or that change would be lost. The one
        // exception is a live order whose pulled copy has a status that is no longer live: it goes
        // on to the newer-copy test even though a change is waiting.
        left_alone = true;
        continue;
      } else if (is_newer_copy(*local, row, table) &&
                 !(!ctx.restaurant.empty() && !text_of(*local, "restaurant_id").empty() &&
                   text_of(*local, "restaurant_id") != ctx.restaurant)) {
        json fields = update_fields(table, row, now, *local);
        // The copy's columns are laid over the present row, so those it did not carry keep their
        // values.
        json updated = table == "orders" ? rows.orders.at(id) : rows.lines.at(id);
        updated.update(fields);
        if (table == "orders") {
          rows.orders[id] = updated;
        } else {
          rows.put_line(updated);
        }
        wrote = true;
        if (table == "orders") {
          const std::string held_status = text_of(*local, "status");
          if ((held_status == "CANCELLED" || held_status == "VOIDED") && text_of(row, "status") == "PAID" &&
              names_terminal(value_of(*local, "closed_by"), ctx.terminal) && state.told_by_this_push.count(id) == 0) {
            // Told only if this terminal made the cancellation, as closed_by shows, and the push's
            // answer has not already said so.
            cancels_overruled.push_back(id);
          }
          if (is_live(*local) && text_of(row, "status") == "PAID" && !table_of(row).empty() && table_of(*local) != table_of(row) &&
              state.told_by_this_push.count(id) == 0) {
            paid_elsewhere.emplace_back(id, *local);
          }
        } else {
          const bool quantity_differs = !value_of(row, "quantity").is_null() && amount(row["quantity"]) != amount_of(*local, "quantity");
          const bool order_differs = !value_of(row, "order_id").is_null() && text_of(row, "order_id") != text_of(*local, "order_id");
          const bool removal_differs = row.contains("deleted_at") && is_removed(row) != is_removed(*local);
          if ((quantity_differs || order_differs || removal_differs) && state.told_by_this_push.count(id) == 0) {
            // Kept with its state before the pull. It is only a candidate here; whether this
            // terminal made the change is checked once all rows are written.
            lines_taken_back.emplace_back(id, *local);
          }
        }
        // A line that moved to another order leaves its old one to be totalled again too.
        touched.insert(table == "orders" ? id : text_of(*local, "order_id"));
      } else {
        continue;
      }
      touched.insert(table == "orders" ? id : text_of(row, "order_id"));
    }
  };
  apply("orders", orders);
  apply("order_items", items);
  if (!wrote) return !left_alone;
  // Runs after both tables are in, so each total is computed from the pulled order and the pulled
  // lines together.
  recompute_live_orders(rows, touched);

  for (const std::string& id : cancels_overruled) told.push_back({"cancelOverruledAtPull", id, "", ""});
  // lineChangesSetBack: of the lines a pull took back, those whose change was made and sent here,
  // on a bill now paid whose second payment (if any) is not this terminal's own.
  for (const auto& [id, held] : lines_taken_back) {
    auto sent = state.sent_here.find("order_items:" + id);
    // The change must have been sent from here at or after the held row's updated_at. Sent at 500
    // with a held time of 500 it counts; with a held time of 600 a later version had already
    // replaced it, and nothing of this terminal's was set back.
    if (sent == state.sent_here.end() || sent->second.at < static_cast<std::int64_t>(amount_of(held, "updated_at"))) continue;
    const json* line = rows.line(id);
    if (line == nullptr) continue;
    const json* order = rows.order(text_of(*line, "order_id"));
    if (order == nullptr || text_of(*order, "status") != "PAID") continue;
    bool own_record = false;
    // Looks for a second payment of the same order taken on this terminal. Where one exists the
    // line notice is withheld, since announce_paid_twice deals with that record.
    for (const auto& [record_id, record] : rows.orders) {
      if (text_of(record, "duplicate_of") == text_of(*order, "id") && !is_removed(record) &&
          names_terminal(value_of(record, "settled_by"), ctx.terminal)) {
        own_record = true;
      }
    }
    if (!own_record) told.push_back({"lineSetBackAtPull", text_of(*line, "order_id"), id, ""});
  }
  // movedHere: a payment taken elsewhere put back at its table a bill this terminal had moved.
  for (const auto& [id, held] : paid_elsewhere) {
    auto sent = state.sent_here.find("orders:" + id);
    if (sent == state.sent_here.end() || sent->second.at < static_cast<std::int64_t>(amount_of(held, "updated_at"))) continue;
    // Told only when the order stood, before the pull, at the very table this terminal last sent
    // for it. A move made elsewhere is thereby left out.
    if (sent->second.table && !sent->second.table->empty() && *sent->second.table == table_of(held)) {
      told.push_back({"paidMoveKeptAtPull", id, "", ""});
    }
  }
  return !left_alone;
}

// Tells of double payments that show in the stored rows, both whole orders and single dishes.
// announced_paid_twice lives in the exchange state, so repeated calls don't tell the same record
// again.
void announce_paid_twice(PageContext& ctx, ExchangeState& state, std::vector<Notice>& told) {
  for (const auto& [id, record] : ctx.rows.orders) {
    const std::string first_id = text_of(record, "duplicate_of");
    if (first_id.empty() || is_removed(record) || text_of(record, "restaurant_id") != ctx.restaurant) continue;
    const json* first = ctx.rows.order(first_id);
    // While the first order is not held the record stays unmarked, and a later call looks at it
    // again.
    if (first == nullptr || state.announced_paid_twice.count(id) != 0) continue;
    state.announced_paid_twice.insert(id);
    if (text_of(record, "status") != "PAID") continue;
    if (names_terminal(value_of(record, "settled_by"), ctx.terminal)) {
      // The detail gives this terminal's part: "second" if it took the payment on this record,
      // "first" if it settled the original order, "unnamed" if the record names nobody. A terminal
      // with no part in either payment is told nothing.
      told.push_back({"paidTwice", id, "", "second"});
    } else if (text_of(record, "settled_by").empty()) {
      told.push_back({"paidTwice", id, "", "unnamed"});
    } else if (names_terminal(value_of(*first, "settled_by"), ctx.terminal)) {
      told.push_back({"paidTwice", id, "", "first"});
    }
  }
  // A dish paid on two bills: the copy `<order>_twice_<line>` the hub put on the second settle's bill.
  for (const auto& [id, copy] : ctx.rows.lines) {
    const std::string order_id = text_of(copy, "order_id");
    const std::string prefix = order_id + "_twice_";
    if (is_removed(copy) || id.rfind(prefix, 0) != 0 || state.announced_paid_twice.count(id) != 0) continue;
    const json* x = ctx.rows.find_order(order_id);
    // The source line's id is what follows the prefix: a copy "o2_twice_i7" on order "o2" leads to
    // line "i7", and through it to the other bill.
    const json* source = ctx.rows.line(id.substr(prefix.size()));
    const json* y = source != nullptr ? ctx.rows.find_order(text_of(*source, "order_id")) : nullptr;
    // Both bills have to be PAID. Until then the copy is not marked as announced, so it is tested
    // again on the next call.
    if (x == nullptr || y == nullptr || text_of(*x, "status") != "PAID" || text_of(*y, "status") != "PAID") continue;
    state.announced_paid_twice.insert(id);
    if (names_terminal(value_of(*x, "settled_by"), ctx.terminal) || text_of(*x, "settled_by").empty() ||
        names_terminal(value_of(*y, "settled_by"), ctx.terminal)) {
      told.push_back({"dishPaidTwice", order_id, id, ""});
    }
  }
}

// Bills the refused lines order by order, so lines of the same order go to bill_lines_of_order in
// one call. Orders are handled in the order the hub first named them.
void bill_unbilled_lines(PageContext& ctx, const std::vector<UnbilledNotice>& lines) {
  std::vector<std::string> order_ids;
  for (const UnbilledNotice& line : lines) {
    if (std::find(order_ids.begin(), order_ids.end(), line.order_id) == order_ids.end()) order_ids.push_back(line.order_id);
  }
  for (const std::string& order_id : order_ids) {
    std::vector<UnbilledNotice> of_order;
    std::set<std::string> queue_ids;
    for (const UnbilledNotice& line : lines) {
      if (line.order_id != order_id) continue;
      of_order.push_back(line);
      queue_ids.insert(line.queue_row_ids.begin(), line.queue_row_ids.end());
    }
    // For an order not held here nothing is billed, and its queue rows stay unsynced.
    if (ctx.rows.order(order_id) == nullptr) continue;
    bill_lines_of_order(ctx, order_id, of_order, false, [&queue_ids](PageContext& write) {
      for (QueueRow& row : write.rows.queue) {
        // The queue rows are marked inside the callback handed to bill_lines_of_order, not beside
        // the call, which ties the marks to its write. The callback refers to queue_ids of this
        // loop pass and must not be kept beyond the call.
        if (queue_ids.count(row.id) != 0) row.synced = true;
      }
    });
  }
}

}  // namespace tamrix::mesh::sim
