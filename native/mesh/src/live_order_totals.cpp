/*
 * Works out a live order's money figures again from its undeleted lines and stores them when one
 * differs from what the row holds. Each such write is followed by an UPDATE row in sync_queue
 * carrying the same figures. Both go through the caller's connection and no transaction is opened
 * here, so the caller needs one around the call if the order and its queue row are to land
 * together or not at all.
 */
#include "mesh/live_order_totals.h"

#include <string_view>
#include <vector>

#include "core/sqlite_handle.h"
#include "mesh/order_totals.h"

namespace tamrix::mesh {

namespace {

using json = nlohmann::json;

MeshError database_failure(const core::DatabaseError& error) { return MeshError{500, error.shown()}; }

// The match is exact and in upper case; null or any other non-text status counts as not live,
// which leaves the order's figures alone.
bool is_live_status(const json& status) {
  if (!status.is_string()) return false;
  const std::string& text = status.get_ref<const std::string&>();
  return text == "ACTIVE" || text == "BILLED" || text == "ON_HOLD" || text == "PENDING_ACCEPTANCE";
}

// Binds id to the statement's single placeholder and gives the rows back as a JSON array. A
// failure to prepare, bind or read becomes a 500.
Expected<json, MeshError> query(sqlite3* db, std::string_view sql, const std::string& id) {
  auto stmt = core::prepare(db, sql);
  if (!stmt) return fail(database_failure(stmt.error()));
  if (auto bound = core::bind_all(db, stmt->get(), {core::SqlValue(id)}); !bound) {
    return fail(database_failure(bound.error()));
  }
  auto rows = core::collect_rows(db, stmt->get());
  if (!rows) return fail(database_failure(rows.error()));
  return std::move(*rows);
}

// The reference points into row, or at one shared null for an absent column, so row must outlive
// it.
const json& member_or_null(const json& row, const char* name) {
  static const json null_value;
  auto it = row.find(name);
  return it == row.end() ? null_value : *it;
}

// Stored figures are compared as the page would read them back.
bool same_figure(const json& stored, double computed) { return stored.is_number() && stored.get<double>() == computed; }

}  // namespace

// True means the order was rewritten and a queue row added. False is no failure: the order is
// absent, deleted or not live, has no lines, or already holds the right figures.
Expected<bool, MeshError> recompute_live_order_totals(sqlite3* db, const std::string& id,
                                                      const core::ColumnSet& queue_columns,
                                                      const std::string& active_restaurant_id) {
  auto orders = query(db,
                      "SELECT restaurant_id, status, subtotal, gst_rate, gst_amount, gst_mode, discount_amount, "
                      "total_amount, updated_at FROM orders WHERE id = ? AND deleted_at IS NULL",
                      id);
  if (!orders) return fail(orders.error());
  if (orders->empty()) return false;
  const json& order = orders->front();
  if (!is_live_status(member_or_null(order, "status"))) return false;

  auto lines = query(db, "SELECT price, quantity FROM order_items WHERE order_id = ? AND deleted_at IS NULL ORDER BY rowid", id);
  if (!lines) return fail(lines.error());
  // An order whose lines have not reached this terminal yet keeps the figures it came with.
  if (lines->empty()) return false;

  // A mode that is null or not text goes in as an empty view; otherwise the view points into the
  // fetched row, which lives past the call.
  const json& mode = member_or_null(order, "gst_mode");
  const OrderTotals totals =
      compute_order_totals(lines_subtotal(*lines), stored_amount(member_or_null(order, "gst_rate")),
                           stored_amount(member_or_null(order, "discount_amount")),
                           mode.is_string() ? std::string_view(mode.get_ref<const std::string&>()) : std::string_view());
  // Compared exactly, with no tolerance: a stored 2 equals a computed 2.0, while a stored null
  // equals nothing and is replaced. Returning here keeps a call that changes nothing from queueing
  // another row.
  if (same_figure(member_or_null(order, "subtotal"), totals.subtotal) &&
      same_figure(member_or_null(order, "gst_amount"), totals.gst_amount) &&
      same_figure(member_or_null(order, "discount_amount"), totals.discount_amount) &&
      same_figure(member_or_null(order, "total_amount"), totals.total_amount)) {
    return false;
  }

  // updated_at is not touched, and the payload below repeats it as read, so new figures alone do
  // not make this order newer than another copy judged by time.
  auto update = core::prepare(
      db, "UPDATE orders SET subtotal = ?, gst_amount = ?, discount_amount = ?, total_amount = ? WHERE id = ?");
  if (!update) return fail(database_failure(update.error()));
  if (auto bound = core::bind_all(db, update->get(),
                                  {core::SqlValue(totals.subtotal), core::SqlValue(totals.gst_amount),
                                   core::SqlValue(totals.discount_amount), core::SqlValue(totals.total_amount),
                                   core::SqlValue(id)});
      !bound) {
    return fail(database_failure(bound.error()));
  }
  if (auto done = core::run_to_completion(db, update->get()); !done) return fail(database_failure(done.error()));

  const json payload = {{"subtotal", totals.subtotal},
                        {"gst_amount", totals.gst_amount},
                        {"discount_amount", totals.discount_amount},
                        {"total_amount", totals.total_amount},
                        {"updated_at", member_or_null(order, "updated_at")}};
  // A null, non-text or empty restaurant on the order falls back to the active one in the queue
  // row.
  const json& restaurant = member_or_null(order, "restaurant_id");
  // One reading serves both the queue row's id and its created_at: order o1 at 5000 gives
  // sq_o1_totals_5000.
  const std::int64_t at = now_millis();
  // Its own id: the order's CREATE or UPDATE row of the same push may carry the same millisecond.
  const json queue_row = {
      {"id", "sq_" + id + "_totals_" + std::to_string(at)},
      {"restaurant_id", restaurant.is_string() && !restaurant.get_ref<const std::string&>().empty()
                            ? restaurant.get<std::string>()
                            : active_restaurant_id},
      {"entity_type", "orders"},
      {"entity_id", id},
      {"operation", "UPDATE"},
      {"payload", dump_json(payload)},
      {"created_at", at},
      {"synced", 0},
  };
  if (auto queued = core::build_insert_sql(db, "sync_queue", queue_row, queue_columns); !queued) {
    return fail(database_failure(queued.error()));
  }
  return true;
}

}  // namespace tamrix::mesh
