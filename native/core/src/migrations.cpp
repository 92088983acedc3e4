#include "core/migrations.h"
#include "core/write.h"

#include "base/json_depth.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tamrix::core {

const std::array<MigrationColumn, 46> MIGRATION_COLUMNS = {{
    {"categories", "server_id", "TEXT"},
    {"menu_items", "server_id", "TEXT"},
    {"staff", "server_id", "TEXT"},
    {"tables", "server_id", "TEXT"},
    {"orders", "server_id", "TEXT"},
    {"order_items", "server_id", "TEXT"},
    {"inventory_items", "server_id", "TEXT"},
    {"stock_transactions", "server_id", "TEXT"},
    {"consumption_mappings", "server_id", "TEXT"},
    {"customers", "server_id", "TEXT"},
    {"loyalty_transactions", "server_id", "TEXT"},
    {"feedback", "server_id", "TEXT"},
    {"suppliers", "server_id", "TEXT"},
    {"purchase_orders", "server_id", "TEXT"},
    {"purchase_order_items", "server_id", "TEXT"},
    {"campaigns", "server_id", "TEXT"},
    {"stock_takes", "server_id", "TEXT"},
    {"stock_take_items", "server_id", "TEXT"},
    {"stock_batches", "server_id", "TEXT"},
    {"goods_received_notes", "server_id", "TEXT"},
    {"supplier_item_prices", "server_id", "TEXT"},
    {"menu_items", "category_server_id", "TEXT"},
    {"menu_items", "description", "TEXT"},
    {"menu_items", "price_variants", "TEXT"},
    {"order_items", "printed_quantity", "INTEGER DEFAULT 0"},
    {"orders", "section_name", "TEXT"},
    {"orders", "consumption_applied", "INTEGER DEFAULT 0"},
    {"orders", "daily_seq", "INTEGER"},
    {"orders", "split_cash_amount", "REAL DEFAULT 0"},
    {"orders", "split_upi_amount", "REAL DEFAULT 0"},
    {"orders", "gst_mode", "TEXT"},
    {"orders", "crm_settled", "INTEGER DEFAULT 0"},
    {"loyalty_transactions", "order_id", "TEXT"},
    // The daily_seq back-fill runs between the rows above and the rows below.
    {"tables", "section_id", "TEXT"},
    {"tables", "section_name", "TEXT"},
    {"customers", "due_amount", "REAL DEFAULT 0"},
    {"staff", "permissions", "TEXT"},
    {"stock_transactions", "updated_at", "INTEGER DEFAULT 0"},
    {"stock_transactions", "deleted_at", "INTEGER"},
    {"stock_transactions", "adjustment_reason", "TEXT"},
    {"sync_queue", "restaurant_id", "TEXT NOT NULL DEFAULT ''"},
    // The terminal that took the order, on copies that came through the LAN hub; NULL for this one's own.
    {"orders", "origin_terminal", "TEXT"},
    // Which settle made the order paid (an id of its own per settle) and who collected it, so a
    // second settle of the same order on another terminal is told apart and kept.
    {"orders", "settle_id", "TEXT"},
    {"orders", "settled_by", "TEXT"},
    // On the record of such a second payment: the order it paid again.
    {"orders", "duplicate_of", "TEXT"},
    // Who cancelled or voided the order ("<name> on <terminal>"); on a second payment's record,
    // who handed the payment back. The terminal named is the one told when its close did not stand.
    {"orders", "closed_by", "TEXT"},
}};

const std::array<std::string_view, 47> MIGRATION_INDEXES = {
    "CREATE INDEX IF NOT EXISTS idx_orders_status ON orders(status);",
    "CREATE INDEX IF NOT EXISTS idx_orders_created_at ON orders(created_at);",
    "CREATE INDEX IF NOT EXISTS idx_orders_table_id ON orders(table_id);",
    "CREATE INDEX IF NOT EXISTS idx_orders_consumption_applied ON orders(consumption_applied);",
    "CREATE INDEX IF NOT EXISTS idx_sync_queue_synced ON sync_queue(synced);",
    "CREATE INDEX IF NOT EXISTS idx_sync_queue_restaurant ON sync_queue(restaurant_id, synced);",
    "CREATE INDEX IF NOT EXISTS idx_menu_cat ON menu_items(category_id);",
    "CREATE INDEX IF NOT EXISTS idx_menu_avail ON menu_items(is_available);",
    "CREATE INDEX IF NOT EXISTS idx_customers_phone ON customers(phone);",
    "CREATE INDEX IF NOT EXISTS idx_order_items_menu ON order_items(menu_item_id);",
    "CREATE INDEX IF NOT EXISTS idx_stock_txn_type ON stock_transactions(transaction_type);",
    "CREATE INDEX IF NOT EXISTS idx_order_items_order_id ON order_items(order_id);",
    "CREATE INDEX IF NOT EXISTS idx_orders_status_created ON orders(status, created_at);",
    "CREATE INDEX IF NOT EXISTS idx_sync_queue_entity ON sync_queue(entity_type, entity_id);",
    "CREATE INDEX IF NOT EXISTS idx_stock_txn_item ON stock_transactions(inventory_item_id);",
    "CREATE INDEX IF NOT EXISTS idx_consumption_menu ON consumption_mappings(menu_item_id);",
    "CREATE INDEX IF NOT EXISTS idx_orders_restaurant ON orders(restaurant_id);",
    "CREATE INDEX IF NOT EXISTS idx_order_items_restaurant ON order_items(restaurant_id);",
    "CREATE INDEX IF NOT EXISTS idx_categories_server_id ON categories(server_id);",
    "CREATE INDEX IF NOT EXISTS idx_menu_items_server_id ON menu_items(server_id);",
    "CREATE INDEX IF NOT EXISTS idx_staff_server_id ON staff(server_id);",
    "CREATE INDEX IF NOT EXISTS idx_tables_server_id ON tables(server_id);",
    "CREATE INDEX IF NOT EXISTS idx_orders_server_id ON orders(server_id);",
    "CREATE INDEX IF NOT EXISTS idx_audit_logs_rest_created ON audit_logs(restaurant_id, created_at);",
    "CREATE INDEX IF NOT EXISTS idx_orders_customer_id ON orders(customer_id);",
    "CREATE INDEX IF NOT EXISTS idx_orders_table_status ON orders(table_id, status);",
    "CREATE INDEX IF NOT EXISTS idx_loyalty_txn_customer ON loyalty_transactions(customer_id);",
    "CREATE INDEX IF NOT EXISTS idx_feedback_order ON feedback(order_id);",
    "CREATE INDEX IF NOT EXISTS idx_stock_txn_order ON stock_transactions(order_id);",
    "CREATE INDEX IF NOT EXISTS idx_stock_batches_po ON stock_batches(purchase_order_id);",
    "CREATE INDEX IF NOT EXISTS idx_supplier_item_prices_item ON supplier_item_prices(inventory_item_id);",
    "CREATE INDEX IF NOT EXISTS idx_stock_take_items_item ON stock_take_items(inventory_item_id);",
    "CREATE INDEX IF NOT EXISTS idx_loyalty_txn_order ON loyalty_transactions(order_id);",
    "CREATE INDEX IF NOT EXISTS idx_orders_updated_at ON orders(updated_at);",
    "CREATE INDEX IF NOT EXISTS idx_inventory_updated_at ON inventory_items(updated_at);",
    "CREATE INDEX IF NOT EXISTS idx_menu_items_updated_at ON menu_items(updated_at);",
    "CREATE INDEX IF NOT EXISTS idx_orders_rest_status_created ON orders(restaurant_id, status, created_at);",
    "CREATE INDEX IF NOT EXISTS idx_order_items_order_menu ON order_items(order_id, menu_item_id);",
    "CREATE INDEX IF NOT EXISTS idx_stock_txn_rest_item_created ON stock_transactions(restaurant_id, inventory_item_id, created_at);",
    "CREATE INDEX IF NOT EXISTS idx_customers_rest_phone ON customers(restaurant_id, phone);",
    // The hub's pull reads only the lines and queue rows newer than its cursor, however many it holds.
    "CREATE INDEX IF NOT EXISTS idx_sync_queue_type_created ON sync_queue(entity_type, created_at);",
    "CREATE INDEX IF NOT EXISTS idx_order_items_updated_at ON order_items(updated_at);",
    // Cover the reports' reads: the counted orders' figures, the sold lines' sums and the stock
    // rows' costs come from these indexes alone, without reading the (wide) table rows.
    "CREATE INDEX IF NOT EXISTS idx_orders_report_figures ON orders(restaurant_id, status, created_at, deleted_at, "
    "subtotal, discount_amount, gst_amount, total_amount, payment_mode, order_type, split_cash_amount, "
    "split_upi_amount, staff_id, staff_name, id);",
    "CREATE INDEX IF NOT EXISTS idx_order_items_sold ON order_items(order_id, restaurant_id, deleted_at, menu_item_id, "
    "quantity, price);",
    "CREATE INDEX IF NOT EXISTS idx_stock_txn_report_cost ON stock_transactions(restaurant_id, created_at, "
    "transaction_type, deleted_at, inventory_item_id, quantity_delta, unit_cost);",
    // The directory's search matches a fragment anywhere in a guest's name or phone, which no index
    // can seek: it reads every guest of the restaurant from this narrow copy instead of the wide
    // rows, in phone order, and only the guests it finds from the table.
    "CREATE INDEX IF NOT EXISTS idx_customers_search ON customers(restaurant_id, phone, name, deleted_at);",
    // The whole directory lists the latest visit first: its pages are read in this order, not
    // sorted out of every guest (which the planner would otherwise do through the index above).
    "CREATE INDEX IF NOT EXISTS idx_customers_rest_last_visit ON customers(restaurant_id, last_visit_at);",
};

namespace {

// Rows 1 to 33 of MIGRATION_COLUMNS run before the daily_seq back-fill, the rest after it.
constexpr std::size_t kColumnsBeforeBackfill = 33;

// Built only from a constant MIGRATION_COLUMNS row. A file that has the column already makes
// the ALTER fail as a duplicate column; that failure and every other one are dropped alike.
void add_column_if_missing(sqlite3* db, const MigrationColumn& row) {
  std::string sql = "ALTER TABLE ";
  sql.append(row.table).append(" ADD COLUMN ").append(row.column).append(" ").append(row.type);
  (void)exec_batch(db, sql);
}

void add_columns(sqlite3* db, std::span<const MigrationColumn> rows) {
  for (const MigrationColumn& row : rows) add_column_if_missing(db, row);
}

// Prepares, binds and runs a statement that returns no rows.
DbStatus run(sqlite3* db, std::string_view sql, const std::vector<SqlValue>& params) {
  auto stmt = prepare(db, sql);
  if (!stmt) return fail(stmt.error());
  if (auto bound = bind_all(db, stmt->get(), params); !bound) return bound;
  return run_to_completion(db, stmt->get());
}

std::optional<std::string> column_text(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) != SQLITE_TEXT) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

// ---- Duplicate order numbers ------------------------------------------------------------------

struct DuplicateGroup {
  std::optional<std::string> restaurant_id;  // nullopt for the NULL restaurant
  std::int64_t order_number = 0;
};

std::vector<DuplicateGroup> read_duplicate_groups(sqlite3* db) {
  std::vector<DuplicateGroup> groups;
  auto stmt = prepare(db,
                      "SELECT restaurant_id, order_number, COUNT(*) AS c FROM orders WHERE deleted_at IS NULL "
                      "GROUP BY restaurant_id, order_number HAVING c > 1");
  if (!stmt) return groups;
  while (sqlite3_step(stmt->get()) == SQLITE_ROW) {
    sqlite3_stmt* row = stmt->get();
    const int restaurant_type = sqlite3_column_type(row, 0);
    if (restaurant_type != SQLITE_TEXT && restaurant_type != SQLITE_NULL) continue;
    if (sqlite3_column_type(row, 1) != SQLITE_INTEGER) continue;
    groups.push_back({column_text(row, 0), sqlite3_column_int64(row, 1)});
  }
  return groups;
}

// The group's live order ids, oldest first. Empty when they cannot be read.
std::vector<std::string> read_group_ids(sqlite3* db, const DuplicateGroup& group) {
  std::vector<std::string> ids;
  DbResult<Statement> stmt =
      group.restaurant_id
          ? prepare(db, "SELECT id FROM orders WHERE restaurant_id = ? AND order_number = ? AND deleted_at IS NULL "
                        "ORDER BY created_at ASC, id ASC")
          : prepare(db, "SELECT id FROM orders WHERE (restaurant_id IS NULL OR restaurant_id = '') "
                        "AND order_number = ? AND deleted_at IS NULL ORDER BY created_at ASC, id ASC");
  if (!stmt) return ids;
  std::vector<SqlValue> params;
  if (group.restaurant_id) params.emplace_back(*group.restaurant_id);
  params.emplace_back(group.order_number);
  if (!bind_all(db, stmt->get(), params)) return ids;
  while (sqlite3_step(stmt->get()) == SQLITE_ROW) {
    if (auto id = column_text(stmt->get(), 0)) ids.push_back(std::move(*id));
  }
  return ids;
}

// The oldest order of each group keeps its number; each later one moves to the first free
// number at or above its id's start candidate. Failures stay inside their group.
void repair_duplicate_order_numbers(sqlite3* db) {
  for (const DuplicateGroup& group : read_duplicate_groups(db)) {
    const std::vector<std::string> ids = read_group_ids(db, group);
    const std::string restaurant_id = group.restaurant_id.value_or("");
    for (std::size_t i = 1; i < ids.size(); ++i) {
      const std::int64_t candidate = first_free_order_number(db, restaurant_id, ids[i]);
      (void)run(db, "UPDATE orders SET order_number = ? WHERE id = ?", {SqlValue(candidate), SqlValue(ids[i])});
    }
  }
}

// ---- Pending sync rows ------------------------------------------------------------------------

struct PendingRow {
  std::int64_t rowid = 0;
  std::string operation;
  std::string payload_text;
  nlohmann::json payload;
};

// The net change of a run of pending rows for one entity.
struct NetChange {
  std::string operation;
  nlohmann::json payload;
  bool is_last_row_as_is = true;  // operation and payload are exactly those of the newest row
};

bool is_known_operation(const std::string& op) { return op == "CREATE" || op == "UPDATE" || op == "DELETE"; }

// The collapse's statements, each prepared once for every entity: preparing them afresh for each
// of tens of thousands of entities was most of a long backlog's start.
class CollapseStatements {
 public:
  explicit CollapseStatements(sqlite3* db) : db_(db) {}

  // The statement for `sql`, reset and bound to `params`; null when it cannot be prepared or bound.
  sqlite3_stmt* bound(std::string_view sql, const std::vector<SqlValue>& params) {
    auto found = cache_.find(sql);
    if (found == cache_.end()) {
      auto prepared = prepare(db_, sql);
      if (!prepared) return nullptr;
      found = cache_.emplace(std::string(sql), std::move(*prepared)).first;
    }
    sqlite3_stmt* stmt = found->second.get();
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return bind_all(db_, stmt, params) ? stmt : nullptr;
  }

  // Runs a statement that returns no rows, and resets it.
  bool run(std::string_view sql, const std::vector<SqlValue>& params = {}) {
    sqlite3_stmt* stmt = bound(sql, params);
    if (stmt == nullptr) return false;
    const bool done = run_to_completion(db_, stmt).ok();
    sqlite3_reset(stmt);
    return done;
  }

 private:
  sqlite3* db_;
  std::map<std::string, Statement, std::less<>> cache_;
};

// Resets a statement when the reader of its rows is done, however it leaves: a statement left
// part-way through its rows keeps the file read and would hold off the commit.
struct ResetWhenDone {
  sqlite3_stmt* stmt;
  ~ResetWhenDone() { sqlite3_reset(stmt); }
};

// The pending rows of one entity in rowid order, or nullopt when any of them cannot be merged
// safely (unreadable or unparsable payload, unknown operation, CREATE/UPDATE payload that is no
// object, a payload nested too deep to copy): such a group is left as it is rather than risk
// losing a change. The deep payload is told in `notes`: copying it would exhaust the stack at
// every start.
std::optional<std::vector<PendingRow>> read_pending_rows(CollapseStatements& statements, const SqlValue& entity_type,
                                                         const SqlValue& entity_id, std::vector<std::string>& notes) {
  sqlite3_stmt* row = statements.bound(
      "SELECT rowid, operation, payload FROM sync_queue WHERE synced = 0 AND entity_type IS ? AND entity_id IS ? "
      "ORDER BY rowid ASC",
      {entity_type, entity_id});
  if (row == nullptr) return std::nullopt;
  const ResetWhenDone reset{row};
  std::vector<PendingRow> rows;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(row)) == SQLITE_ROW) {
    auto operation = column_text(row, 1);
    auto payload_text = column_text(row, 2);
    if (!operation || !payload_text || !is_known_operation(*operation)) return std::nullopt;
    if (auto problem = json_nesting_problem(*payload_text)) {
      notes.push_back("[Database] Left the pending sync rows of one entity unmerged: the payload of row " +
                      std::to_string(sqlite3_column_int64(row, 0)) + " has " + *problem);
      return std::nullopt;
    }
    nlohmann::json payload = nlohmann::json::parse(*payload_text, nullptr, /*allow_exceptions=*/false);
    if (payload.is_discarded()) return std::nullopt;
    if (*operation != "DELETE" && !payload.is_object()) return std::nullopt;
    rows.push_back({sqlite3_column_int64(row, 0), std::move(*operation), std::move(*payload_text), std::move(payload)});
  }
  if (rc != SQLITE_DONE) return std::nullopt;
  return rows;
}

// Later values win member by member; a CREATE followed by UPDATEs stays a CREATE; a DELETE
// replaces everything before it, and a change after a DELETE starts afresh.
NetChange fold_changes(const std::vector<PendingRow>& rows) {
  NetChange net{rows.front().operation, rows.front().payload, true};
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const PendingRow& row = rows[i];
    if (row.operation == "DELETE" || net.operation == "DELETE") {
      net = {row.operation, row.payload, true};
      continue;
    }
    net.payload.update(row.payload);
    if (net.operation != "CREATE") net.operation = row.operation;
    net.is_last_row_as_is = false;
  }
  return net;
}

// Writes the net change into the newest row and drops the older ones, all or nothing.
void collapse_group(CollapseStatements& statements, const std::vector<PendingRow>& rows) {
  const NetChange net = fold_changes(rows);
  std::string payload_text = rows.back().payload_text;
  if (!net.is_last_row_as_is) {
    try {
      payload_text = net.payload.dump();
    } catch (const nlohmann::json::exception&) {
      return;
    }
  }
  if (!statements.run("SAVEPOINT collapse_sync_rows")) return;
  bool ok = true;
  if (!net.is_last_row_as_is) {
    ok = statements.run("UPDATE sync_queue SET operation = ?, payload = ? WHERE rowid = ?",
                        {SqlValue(net.operation), SqlValue(payload_text), SqlValue(rows.back().rowid)});
  }
  for (std::size_t i = 0; ok && i + 1 < rows.size(); ++i) {
    ok = statements.run("DELETE FROM sync_queue WHERE rowid = ?", {SqlValue(rows[i].rowid)});
  }
  if (!ok) (void)statements.run("ROLLBACK TO collapse_sync_rows");
  (void)statements.run("RELEASE collapse_sync_rows");
}

SqlValue column_value(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, column);
    case SQLITE_NULL:
      return std::monostate{};
    default:
      return column_text(stmt, column).value_or("");
  }
}

// Leaves one pending row per entity (customers excepted, whose rows are all kept), carrying
// the merged change of every row it replaces, so no pending change is lost.
void collapse_pending_sync_rows(sqlite3* db, std::vector<std::string>& notes) {
  std::vector<std::pair<SqlValue, SqlValue>> entities;
  {
    auto stmt = prepare(db,
                        "SELECT entity_type, entity_id FROM sync_queue WHERE synced = 0 AND entity_type != 'customers' "
                        "GROUP BY entity_type, entity_id HAVING COUNT(*) > 1");
    if (!stmt) return;
    while (sqlite3_step(stmt->get()) == SQLITE_ROW) {
      entities.emplace_back(column_value(stmt->get(), 0), column_value(stmt->get(), 1));
    }
  }
  // Outside a transaction each group's savepoint would be a transaction of its own, with a disk
  // flush each: after a long offline spell, tens of thousands of them held the start for
  // minutes. The groups go in a few transactions instead; each keeps its own savepoint inside, so
  // a group that fails is left as it was and the others are kept.
  constexpr std::size_t kGroupsPerTransaction = 5000;
  const bool own_transactions = sqlite3_get_autocommit(db) != 0;
  CollapseStatements statements(db);
  for (std::size_t first = 0; first < entities.size(); first += kGroupsPerTransaction) {
    const bool began = own_transactions && exec_batch(db, "BEGIN").ok();
    const std::size_t last = std::min(entities.size(), first + kGroupsPerTransaction);
    for (std::size_t i = first; i < last; ++i) {
      auto rows = read_pending_rows(statements, entities[i].first, entities[i].second, notes);
      if (rows && rows->size() > 1) collapse_group(statements, *rows);
    }
    // Nothing is lost when the commit fails: the rows stay as they were until the next start.
    if (began && !exec_batch(db, "COMMIT").ok()) (void)exec_batch(db, "ROLLBACK");
  }
}

}  // namespace

std::vector<std::string> run_migrations(sqlite3* db) {
  std::vector<std::string> notes;
  const std::span<const MigrationColumn> columns(MIGRATION_COLUMNS);
  add_columns(db, columns.first(kColumnsBeforeBackfill));
  // An order with a full number (day code x 100000 + sequence) gets its sequence back.
  (void)exec_batch(db,
                   "UPDATE orders SET daily_seq = order_number % 100000 "
                   "WHERE daily_seq IS NULL AND order_number > 100000");
  add_columns(db, columns.subspan(kColumnsBeforeBackfill));

  // One by one, so a failing index does not keep the others from being made.
  for (std::string_view index : MIGRATION_INDEXES) (void)exec_batch(db, index);

  repair_duplicate_order_numbers(db);
  // Fails (and is dropped) while duplicates remain; the insert path checks taken numbers itself.
  (void)exec_batch(db,
                   "CREATE UNIQUE INDEX IF NOT EXISTS idx_orders_number_unique ON orders(restaurant_id, order_number) "
                   "WHERE deleted_at IS NULL");
  (void)exec_batch(db, "UPDATE orders SET status = 'ACTIVE' WHERE status = 'OPEN'");

  // Declared as in the schema script: a restored file is reopened without that script.
  (void)exec_batch(db,
                   "CREATE TABLE IF NOT EXISTS order_sequences (restaurant_id TEXT NOT NULL,business_day TEXT NOT "
                   "NULL,current_value INTEGER DEFAULT 0,PRIMARY KEY (restaurant_id, business_day));");
  (void)exec_batch(db,
                   "CREATE TABLE IF NOT EXISTS expenses (id TEXT PRIMARY KEY,restaurant_id TEXT NOT NULL DEFAULT "
                   "'',label TEXT NOT NULL,amount REAL NOT NULL,date TEXT NOT NULL,created_at INTEGER NOT "
                   "NULL,updated_at INTEGER NOT NULL DEFAULT 0,deleted_at INTEGER);\n"
                   "CREATE INDEX IF NOT EXISTS idx_expenses_rest_date ON expenses(restaurant_id, date);");
  // The LAN hub's note of its own dishes a settle from another terminal left off the paid bill,
  // kept until this terminal's page has billed them on a new order. Local only: never synced.
  (void)exec_batch(db,
                   "CREATE TABLE IF NOT EXISTS unbilled_line_notices (id TEXT PRIMARY KEY,restaurant_id TEXT NOT NULL "
                   "DEFAULT '',line_id TEXT NOT NULL,order_id TEXT NOT NULL,quantity REAL NOT NULL,printed_quantity "
                   "REAL NOT NULL DEFAULT 0,created_at INTEGER NOT NULL,billed_at INTEGER);");
  // A billed note is kept, marked, so the same raise pushed again by a terminal that does not bill
  // it itself is known and never noted twice. Files made before the mark get its column.
  if (!table_columns(db, "unbilled_line_notices").contains("billed_at")) {
    (void)exec_batch(db, "ALTER TABLE unbilled_line_notices ADD COLUMN billed_at INTEGER;");
  }

  collapse_pending_sync_rows(db, notes);
  return notes;
}

}  // namespace tamrix::core
