#include "mesh/pull.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tamrix::mesh {

namespace {

using json = nlohmann::json;

// Every column of a line, with what a removed line is answered with when none of its queue rows
// still holds it. A terminal stores a pulled line with one insert of these columns, so each one
// the table requires is always there, never null.
struct LineColumn {
  const char* name;
  const char* camel;
  json fallback;
};

const std::vector<LineColumn>& line_columns() {
  static const std::vector<LineColumn> columns = {
      {"menu_item_id", "menuItemId", ""}, {"name", "name", ""},
      {"price", "price", 0},              {"quantity", "quantity", 0},
      {"notes", "notes", nullptr},        {"kot_printed", "kotPrinted", 0},
      {"printed_quantity", "printedQuantity", 0}, {"kot_status", "kotStatus", nullptr},
      {"created_at", "createdAt", nullptr}, {"server_id", "serverId", nullptr},
  };
  return columns;
}

}  // namespace

std::string queued_text(const json& queue_row, const char* column) {
  auto it = queue_row.find(column);
  if (it == queue_row.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  // A BLOB reads as the array of its bytes.
  std::string bytes;
  if (!it->is_array()) return bytes;
  for (const json& byte : *it) {
    if (!byte.is_number_unsigned() || byte.get<unsigned>() > 255) return {};
    bytes.push_back(static_cast<char>(byte.get<unsigned>()));
  }
  return bytes;
}

json removed_line(const json& id, const json& restaurant_id, const json& order_id, const json& at,
                  const std::vector<json>& payloads) {
  json line = {{"id", id}, {"restaurant_id", restaurant_id}, {"order_id", order_id}};
  for (const LineColumn& column : line_columns()) {
    json value = column.fallback;
    for (const json& payload : payloads) {
      for (const char* spelling : {column.name, column.camel}) {
        auto it = payload.find(spelling);
        if (it != payload.end() && !it->is_null()) {
          value = *it;
          break;
        }
      }
    }
    line[column.name] = std::move(value);
  }
  if (line["created_at"].is_null()) line["created_at"] = at;
  line["updated_at"] = at;
  line["deleted_at"] = at;
  return line;
}

PullStatements pull_statements(bool filtered) {
  // A row pushed here keeps the sender's updated_at, which may be older than a `since` another
  // terminal already pulled with: the queue row the hub wrote when it took the row, stamped with
  // the hub's own clock, brings it into the next pull all the same. Both parts are read through
  // their time indexes and the rows then by id, so a pull costs what changed past its cursor,
  // however many rows and queue rows the hub holds (the restaurant is checked on the rows found,
  // never walked); rows of one time come in the order they were stored, as a walk gave them.
  const auto changed_since = [filtered](const char* table) {
    return std::string("SELECT * FROM ") + table + " WHERE id IN (SELECT id FROM " + table +
           " WHERE updated_at > ? UNION ALL SELECT entity_id FROM sync_queue WHERE entity_type = '" + table +
           "' AND created_at > ?)" + (filtered ? " AND +restaurant_id = ?" : "") + " ORDER BY updated_at ASC, rowid ASC";
  };
  // A line the hub's own page removed is gone from its table and leaves only its DELETE queue row:
  // it is answered as a removed line, so the other terminals drop it from the order too. Its other
  // queue rows are read with it, for the columns a terminal that never held it needs to store it:
  // looked up by line (the order by an expression keeps the planner from walking every line's
  // queue rows in time order instead).
  std::string removed =
      std::string("SELECT entity_id, restaurant_id, operation, payload, created_at FROM sync_queue ") +
      "WHERE entity_type = 'order_items' AND entity_id IN (SELECT entity_id FROM sync_queue WHERE " +
      "entity_type = 'order_items' AND operation = 'DELETE' AND created_at > ? AND entity_id NOT IN " +
      "(SELECT id FROM order_items)" + (filtered ? " AND restaurant_id = ?" : "") +
      ") ORDER BY +created_at ASC, rowid ASC";
  return PullStatements{changed_since("orders"), changed_since("order_items"), std::move(removed)};
}

Expected<PulledRows, std::string> read_pull_rows(core::Database& database, std::int64_t since,
                                                 const std::string& active_restaurant_id) {
  const bool filtered = !active_restaurant_id.empty();
  const PullStatements statements = pull_statements(filtered);
  const std::vector<json> params = filtered ? std::vector<json>{json(since), json(since), json(active_restaurant_id)}
                                            : std::vector<json>{json(since), json(since)};
  const std::vector<json> removed_params =
      filtered ? std::vector<json>{json(since), json(active_restaurant_id)} : std::vector<json>{json(since)};

  // The reads run before any outcome is looked at; the orders' failure is reported first.
  auto orders = database.execute_raw(statements.orders, params);
  auto items = database.execute_raw(statements.order_items, params);
  auto removed = database.execute_raw(statements.removed_lines, removed_params);
  if (!orders) return fail(orders.error().shown());
  if (!items) return fail(items.error().shown());
  if (!removed) return fail(removed.error().shown());

  // Each removed line once, where its last removal stands (the rows come oldest first); that
  // removal names its order and time.
  struct Removal {
    std::optional<std::size_t> last_delete;
    json order_id;
    std::vector<json> payloads;
  };
  std::map<std::string, Removal> removals;
  for (std::size_t at = 0; at < removed->size(); ++at) {
    const json& row = (*removed)[at];
    if (!row["entity_id"].is_string()) continue;
    json payload = json::parse(queued_text(row, "payload"), nullptr, false);
    if (!payload.is_object()) payload = json::object();
    Removal& removal = removals[row["entity_id"].get<std::string>()];
    if (queued_text(row, "operation") == "DELETE") {
      const json order = payload.value("order_id", json());
      if (!order.is_string() || order.get_ref<const std::string&>().empty()) continue;
      removal.last_delete = at;
      removal.order_id = order;
    }
    removal.payloads.push_back(std::move(payload));
  }
  std::vector<const Removal*> in_removal_order;
  for (const auto& [id, removal] : removals) {
    if (removal.last_delete) in_removal_order.push_back(&removal);
  }
  std::sort(in_removal_order.begin(), in_removal_order.end(),
            [](const Removal* a, const Removal* b) { return a->last_delete < b->last_delete; });
  for (const Removal* removal : in_removal_order) {
    const json& row = (*removed)[*removal->last_delete];
    items->push_back(
        removed_line(row["entity_id"], row["restaurant_id"], removal->order_id, row["created_at"], removal->payloads));
  }
  return PulledRows{std::move(*orders), std::move(*items)};
}

}  // namespace tamrix::mesh
