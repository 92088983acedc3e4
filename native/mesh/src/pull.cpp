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

  // Both reads run before either outcome is looked at; the orders' failure is reported first.
  auto orders = database.execute_raw(orders_sql, params);
  auto items = database.execute_raw(items_sql, params);
  if (!orders) return fail(orders.error().shown());
  if (!items) return fail(items.error().shown());
  return PulledRows{std::move(*orders), std::move(*items)};
}

}  // namespace tamrix::mesh
