#include "mesh/pull.h"

#include <vector>

namespace tamrix::mesh {

Expected<PulledRows, std::string> read_pull_rows(core::Database& database, std::int64_t since,
                                                 const std::string& active_restaurant_id) {
  using json = nlohmann::json;
  const bool filtered = !active_restaurant_id.empty();
  const std::vector<json> params =
      filtered ? std::vector<json>{json(since), json(active_restaurant_id)} : std::vector<json>{json(since)};
  const char* orders_sql = filtered
                               ? "SELECT * FROM orders WHERE updated_at > ? AND restaurant_id = ? ORDER BY updated_at ASC"
                               : "SELECT * FROM orders WHERE updated_at > ? ORDER BY updated_at ASC";
  const char* items_sql =
      filtered ? "SELECT * FROM order_items WHERE updated_at > ? AND restaurant_id = ? ORDER BY updated_at ASC"
               : "SELECT * FROM order_items WHERE updated_at > ? ORDER BY updated_at ASC";

  // Both reads run before either outcome is looked at; the orders' failure is reported first.
  auto orders = database.execute_raw(orders_sql, params);
  auto items = database.execute_raw(items_sql, params);
  if (!orders) return fail(orders.error().shown());
  if (!items) return fail(items.error().shown());
  return PulledRows{std::move(*orders), std::move(*items)};
}

}  // namespace tamrix::mesh
