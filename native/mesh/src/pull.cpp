#include "mesh/pull.h"

#include <string>
#include <vector>

namespace tamrix::mesh {

Expected<PulledRows, std::string> read_pull_rows(core::Database& database, std::int64_t since,
                                                 const std::string& active_restaurant_id) {
  using json = nlohmann::json;
  const bool filtered = !active_restaurant_id.empty();
  // A row pushed here keeps the sender's updated_at, which may be older than a `since` another
  // terminal already pulled with: the queue row the hub wrote when it took the row, stamped with
  // the hub's own clock, brings it into the next pull all the same.
  const std::vector<json> params = filtered ? std::vector<json>{json(since), json(since), json(active_restaurant_id)}
                                            : std::vector<json>{json(since), json(since)};
  const auto changed_since = [filtered](const char* table) {
    return std::string("SELECT * FROM ") + table + " WHERE (updated_at > ? OR id IN (SELECT entity_id FROM sync_queue " +
           "WHERE entity_type = '" + table + "' AND created_at > ?))" + (filtered ? " AND restaurant_id = ?" : "") +
           " ORDER BY updated_at ASC";
  };
  const std::string orders_sql = changed_since("orders");
  const std::string items_sql = changed_since("order_items");

  // A line the hub's own page removed is gone from its table and leaves only its DELETE queue row:
  // it is answered as a removed line, so the other terminals drop it from the order too.
  const std::string removed_sql =
      std::string("SELECT entity_id, restaurant_id, payload, created_at FROM sync_queue WHERE entity_type = 'order_items' ") +
      "AND operation = 'DELETE' AND created_at > ? AND entity_id NOT IN (SELECT id FROM order_items)" +
      (filtered ? " AND restaurant_id = ?" : "") + " ORDER BY created_at ASC";
  const std::vector<json> removed_params =
      filtered ? std::vector<json>{json(since), json(active_restaurant_id)} : std::vector<json>{json(since)};

  // The reads run before any outcome is looked at; the orders' failure is reported first.
  auto orders = database.execute_raw(orders_sql, params);
  auto items = database.execute_raw(items_sql, params);
  auto removed = database.execute_raw(removed_sql, removed_params);
  if (!orders) return fail(orders.error().shown());
  if (!items) return fail(items.error().shown());
  if (!removed) return fail(removed.error().shown());
  for (const json& row : *removed) {
    const json payload = json::parse(row.value("payload", std::string("{}")), nullptr, false);
    const json* order = payload.is_object() && payload.contains("order_id") ? &payload["order_id"] : nullptr;
    if (order == nullptr || !order->is_string() || order->get_ref<const std::string&>().empty()) continue;
    const json at = row["created_at"];
    items->push_back({{"id", row["entity_id"]},
                      {"restaurant_id", row["restaurant_id"]},
                      {"order_id", *order},
                      {"deleted_at", at},
                      {"updated_at", at}});
  }
  return PulledRows{std::move(*orders), std::move(*items)};
}

}  // namespace tamrix::mesh
