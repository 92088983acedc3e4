#include "mesh/push.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>
#include <thread>
#include <utility>

#include "base/json_depth.h"
#include "core/migrations.h"
#include "core/query.h"
#include "core/sanitize.h"
#include "core/sqlite_handle.h"
#include "core/write.h"
#include "mesh/copy_rules.h"
#include "mesh/pull.h"
#include "mesh/live_order_totals.h"
#include "mesh/merged_line_id.h"
#include "mesh/push_body.h"

namespace tamrix::mesh {

namespace {

using json = nlohmann::json;

constexpr size_t kMaxIdBytes = 100;
// The body object, its arrays, then a row nested as deep as any JSON this program takes.
constexpr size_t kMaxPushBodyDepth = 2 + kMaxJsonNesting;

const json* member(const json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

bool is_id_text(const json* value) {
  return value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty() &&
         value->get_ref<const std::string&>().size() <= kMaxIdBytes;
}

bool is_absent_null_or_number(const json* value) { return value == nullptr || value->is_null() || value->is_number(); }

bool is_non_empty_text(const json* value) {
  return value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty();
}

// A settle id names the payment that made an order paid. A terminal of this release sends its
// `settle_id` column: the id's text, or null for an order it holds no settle of (not settled, or
// settled before settles had ids); one of the previous release sends none. Any other value would
// read as no settle and let the copy take the place of a payment held here: the push is refused.
std::optional<std::string> malformed_settle_id(const json& order) {
  for (const char* spelling : {"settle_id", "settleId"}) {
    const json* value = member(order, spelling);
    if (value == nullptr || is_id_text(value)) continue;
    // Null is the column of an unsettled order; the other spelling is no column and never null.
    if (value->is_null() && spelling == std::string_view("settle_id")) continue;
    const char* what = value->is_null()                               ? "null"
                       : value->is_number()                           ? "a number"
                       : value->is_object()                           ? "an object"
                       : !value->is_string()                          ? value->type_name()
                       : value->get_ref<const std::string&>().empty() ? "empty text"
                                                                      : "text too long for an id";
    const json* id = member(order, "id");
    return "Pushed order " + (is_id_text(id) ? id->get<std::string>() + " " : std::string()) + "has " + spelling +
           " as " + what + ", not the text of a settle id";
  }
  return std::nullopt;
}

// The most lines one bill can list as billed. No bill a cashier rings up comes near it; a longer
// list is refused before the write, so a settle cannot make the hub look up lines by the hundred
// thousand while it holds the database.
constexpr std::size_t kMaxBilledLines = 1'000;

// A settle whose billed lines are more than a bill holds: no honest terminal sends one.
std::optional<std::string> malformed_billed_lines(const json& order) {
  const json* billed = member(order, "billed_lines");
  if (billed == nullptr || !billed->is_array() || billed->size() <= kMaxBilledLines) return std::nullopt;
  const json* id = member(order, "id");
  return "Pushed order " + (is_id_text(id) ? id->get<std::string>() + " " : std::string()) + "lists " +
         std::to_string(billed->size()) + " billed lines, more than the " + std::to_string(kMaxBilledLines) +
         " a bill can hold";
}

// Who closed an order is a name a terminal stamps ("<cashier> on <terminal>"): text, and short.
constexpr std::size_t kMaxClosedByBytes = 200;

std::optional<std::string> malformed_closed_by(const json& order) {
  for (const char* spelling : {"closed_by", "closedBy"}) {
    const json* value = member(order, spelling);
    if (value == nullptr || value->is_null()) continue;
    if (value->is_string() && value->get_ref<const std::string&>().size() <= kMaxClosedByBytes) continue;
    const json* id = member(order, "id");
    return "Pushed order " + (is_id_text(id) ? id->get<std::string>() + " " : std::string()) + "has " + spelling +
           (value->is_string() ? " longer than " + std::to_string(kMaxClosedByBytes) + " bytes"
                               : std::string(" as ") + value->type_name()) +
           ", not the name of who closed it";
  }
  return std::nullopt;
}

// The starting points of a row's changes: an object of at most one value a column.
constexpr std::size_t kMaxColumnStarts = 200;

std::optional<std::string> malformed_column_starts(const json& row, const char* what) {
  const json* starts = member(row, "base_columns");
  if (starts == nullptr || starts->is_null() || (starts->is_object() && starts->size() <= kMaxColumnStarts)) {
    return std::nullopt;
  }
  const json* id = member(row, "id");
  return std::string("Pushed ") + what + (is_id_text(id) ? id->get<std::string>() + " " : std::string()) +
         "has base_columns as " + (starts->is_object() ? "more members than a row has columns" : starts->type_name()) +
         ", not what its changes started from";
}

std::optional<std::string> malformed_item(const json& item) { return malformed_column_starts(item, "order item "); }

std::optional<std::string> malformed_order(const json& order) {
  if (auto reason = malformed_column_starts(order, "order ")) return reason;
  if (auto reason = malformed_settle_id(order)) return reason;
  if (auto reason = malformed_closed_by(order)) return reason;
  return malformed_billed_lines(order);
}

// Both spellings are checked: the writer maps "restaurantId" onto the restaurant_id column.
constexpr const char* kRestaurantSpellings[] = {"restaurant_id", "restaurantId"};

// With an active restaurant every row is stored under it: a missing, empty or non-text
// restaurant_id becomes the active id, and so does such a restaurantId when the row carries one.
void fill_in_restaurant(json& row, const std::string& active_restaurant_id) {
  if (active_restaurant_id.empty()) return;
  if (!is_non_empty_text(member(row, "restaurant_id"))) row["restaurant_id"] = active_restaurant_id;
  if (const json* camel = member(row, "restaurantId"); camel != nullptr && !is_non_empty_text(camel)) {
    row["restaurantId"] = active_restaurant_id;
  }
}

MeshError database_failure(const core::DatabaseError& error) { return MeshError{500, error.shown()}; }

// The connection lock, taken while the connection is outside any transaction. The page's
// savepoints span separate calls, so one may be open between them: the database makes the push
// wait for it with the lock given back (so the page can end it), never run inside it.
Expected<core::Database::ConnectionLock, MeshError> lock_outside_transaction(core::Database& database,
                                                                             std::chrono::milliseconds wait) {
  auto lock = database.lock_connection(wait);
  if (lock) return std::move(*lock);
  if (lock.error().kind == core::DatabaseError::Kind::Busy) return fail(MeshError{503, kTransactionOpenText});
  return fail(database_failure(lock.error()));
}

// The push's savepoint; rolled back unless released, so no path leaves it open.
class PushSavepoint {
 public:
  PushSavepoint(sqlite3* db, std::string name) : db_(db), name_(std::move(name)) {}
  PushSavepoint(const PushSavepoint&) = delete;
  PushSavepoint& operator=(const PushSavepoint&) = delete;
  ~PushSavepoint() {
    if (open_) (void)core::exec_batch(db_, "ROLLBACK TO " + name_ + "; RELEASE " + name_);
  }

  core::DbStatus begin() {
    auto begun = core::exec_batch(db_, "SAVEPOINT " + name_);
    open_ = begun.ok();
    return begun;
  }
  core::DbStatus release() {
    auto released = core::exec_batch(db_, "RELEASE " + name_);
    if (released) open_ = false;
    return released;
  }

 private:
  sqlite3* db_;
  std::string name_;
  bool open_ = false;
};

struct PushColumns {
  core::ColumnSet orders;
  core::ColumnSet order_items;
  core::ColumnSet sync_queue;
};

// The columns of a table that may not hold null.
Expected<core::ColumnSet, MeshError> not_null_columns(sqlite3* db, const char* table) {
  auto stmt = core::prepare(db, std::string("SELECT name FROM pragma_table_info('") + table + "') WHERE \"notnull\" = 1");
  if (!stmt) return fail(database_failure(stmt.error()));
  core::ColumnSet columns;
  for (std::string& name : core::collect_text_rows(stmt->get())) columns.insert(std::move(name));
  return columns;
}

// A pushed null in a column that may not hold one would fail the write on the database's
// constraint: the sender is told which, as for a required column it left out.
std::optional<std::string> null_in_required_column(const json& row, const core::ColumnSet& not_null) {
  for (const auto& [key, value] : row.items()) {
    if (!value.is_null()) continue;
    if (not_null.count(key) != 0) return key;
    if (std::string snake = core::to_snake_case(key); not_null.count(snake) != 0) return snake;
  }
  return std::nullopt;
}

// An empty set would let the writer fall back to the pushed keys as column names.
Expected<PushColumns, MeshError> read_push_columns(sqlite3* db) {
  PushColumns columns{core::table_columns(db, "orders"), core::table_columns(db, "order_items"),
                      core::table_columns(db, "sync_queue")};
  for (const auto& [table, set] : {std::pair{"orders", &columns.orders}, std::pair{"order_items", &columns.order_items},
                                   std::pair{"sync_queue", &columns.sync_queue}}) {
    if (set->empty()) {
      return fail(MeshError{500, core::DatabaseError::sqlite(std::string("no columns found for table ") + table).shown()});
    }
  }
  return columns;
}


// The order's number is this terminal's own (each terminal numbers its orders from 1), so an update
// never carries the sender's; nor does it move the row, or say again which terminal it came from.
json update_columns_of(const json& row) {
  json changes = row;
  for (const char* kept : {"id", "order_number", "orderNumber", "origin_terminal", "originTerminal"}) changes.erase(kept);
  return changes;
}

// The queue row's payload goes on to the cloud, which keeps no record of which terminal of the
// shop took an order: that column stays out of it, in either spelling.
json queued_payload_of(const char* table, const json& row) {
  json payload = row;
  if (std::string_view(table) == "orders") {
    for (const char* local_only : {"origin_terminal", "originTerminal"}) payload.erase(local_only);
  }
  return payload;
}

// A new row needs every column the table cannot fill in itself (an order its number and time, a
// line its dish, name, price, quantity and time); without one the insert would fail on the
// column's NOT NULL, which is the sender's fault, not the hub's.
const char* missing_required_member(std::string_view table, const json& row) {
  static constexpr std::pair<const char*, const char*> kOrderColumns[] = {{"order_number", "orderNumber"},
                                                                          {"created_at", "createdAt"}};
  static constexpr std::pair<const char*, const char*> kLineColumns[] = {
      {"menu_item_id", "menuItemId"}, {"name", "name"},       {"price", "price"},
      {"quantity", "quantity"},       {"created_at", "createdAt"}};
  const auto first_missing = [&row](const auto& columns) -> const char* {
    for (const auto& [snake, camel] : columns) {
      const json* value = member(row, snake);
      if (value == nullptr || value->is_null()) value = member(row, camel);
      if (value == nullptr || value->is_null()) return snake;
    }
    return nullptr;
  };
  return table == "orders" ? first_missing(kOrderColumns) : first_missing(kLineColumns);
}

// The lines a settling terminal billed, by id, with the quantity billed. Its settled order row
// carries them as "billed_lines" [{id, quantity}]; an older terminal sends none.
using BilledLines = std::map<std::string, double>;

// The most of one dish a line can hold, as the page bounds it.
constexpr double kMaxLineQuantity = 9'999;

bool is_billed_lines(const json* value) {
  if (value == nullptr || value->is_null()) return true;
  if (!value->is_array()) return false;
  return std::all_of(value->begin(), value->end(), [](const json& line) {
    if (!line.is_object() || !is_id_text(member(line, "id"))) return false;
    const json* quantity = member(line, "quantity");
    if (quantity == nullptr || !quantity->is_number()) return false;
    const double billed = quantity->get<double>();
    return billed > 0 && billed <= kMaxLineQuantity;
  });
}

// Takes the billed lines off the order row, so they are never written or queued as a column.
std::optional<BilledLines> take_billed_lines(json& row) {
  auto it = row.find("billed_lines");
  if (it == row.end()) return std::nullopt;
  const json listed = std::move(*it);
  row.erase(it);
  if (!is_billed_lines(&listed) || listed.is_null()) return std::nullopt;
  BilledLines billed;
  for (const json& line : listed) billed[line["id"].get<std::string>()] = line["quantity"].get<double>();
  return billed;
}

// One pushed row: written with a CREATE queue row when the hub does not hold it, written over the
// hub's copy with an UPDATE queue row when the rules say it replaces it (`replaces_held`), else
// left alone.
Expected<std::optional<json>, MeshError> stored_row(sqlite3* db, const char* table, const std::string& id);

Expected<void, MeshError> apply_row(sqlite3* db, const char* table, json& row, const core::ColumnSet& columns,
                                    const core::ColumnSet& queue_columns, const std::string& active_restaurant_id,
                                    bool replaces_held) {
  const json* id_member = member(row, "id");
  if (!is_id_text(id_member)) return fail(MeshError{400, "Pushed row without a usable id"});
  const std::string id = id_member->get<std::string>();
  // A row held removed is held all the same: an older copy never brings it back (the insert below
  // would write over it).
  auto held = stored_row(db, table, id);
  if (!held) return fail(held.error());

  fill_in_restaurant(row, active_restaurant_id);
  const char* operation = "CREATE";
  // A removal of a row removed here already (two terminals removed one dish) changes nothing; its
  // copy of only ids could not stand as the row anyway.
  if (*held && is_deleted_row(**held) && (!replaces_held || is_deleted_row(row))) return {};
  if (*held && !is_deleted_row(**held)) {
    if (!replaces_held) return {};
    operation = "UPDATE";
    if (auto written = core::build_update_sql(db, table, json(id), update_columns_of(row), columns); !written) {
      return fail(database_failure(written.error()));
    }
  } else if (const char* missing = missing_required_member(table, row)) {
    return fail(MeshError{400, std::string("Pushed ") + (table == std::string_view("orders") ? "order " : "order item ") +
                                   id + " has no " + missing});
  } else if (auto written = core::build_insert_sql(db, table, row, columns); !written) {
    return fail(database_failure(written.error()));
  }

  const std::int64_t at = now_millis();
  const json* restaurant = member(row, "restaurant_id");
  json queue_row = {
      {"id", "sq_" + id + "_" + std::to_string(at)},
      {"restaurant_id", is_non_empty_text(restaurant) ? restaurant->get<std::string>() : active_restaurant_id},
      {"entity_type", table},
      {"entity_id", id},
      {"operation", operation},
      {"payload", dump_json(queued_payload_of(table, row))},
      {"created_at", at},
      {"synced", 0},
  };
  if (auto queued = core::build_insert_sql(db, "sync_queue", queue_row, queue_columns); !queued) {
    return fail(database_failure(queued.error()));
  }
  return {};
}


PushRowFeed feed_of(PushRows& rows) {
  return [&rows](const PushRowVisitor& visit) -> Expected<void, MeshError> {
    for (json& row : rows) {
      if (auto done = visit(row); !done) return done;
    }
    return {};
  };
}

// The rows of one member of a push body, read afresh from the body.
PushRowFeed feed_of(const std::string& body, PushMember member) {
  return [&body, member](const PushRowVisitor& visit) -> Expected<void, MeshError> {
    std::optional<MeshError> failure;
    auto walked = walk_push_body(
        body,
        [&](PushMember of, json& row) {
          if (of != member || failure) return;
          if (auto done = visit(row); !done) failure = done.error();
        },
        member);
    if (failure) return fail(*failure);
    if (!walked) return fail(MeshError{500, walked.error()});
    return {};
  };
}

// A large push is written in chunks, each its own transaction: one commits after this many
// rows or this long, whichever comes first, and the page's calls waiting for the connection go
// in before the next begins. The page then waits for one chunk, never for the whole push.
constexpr std::size_t kRowsPerChunk = 500;
constexpr std::chrono::milliseconds kChunkTime{100};
// Long enough for a waiting caller's thread to wake and take the connection.
constexpr std::chrono::milliseconds kChunkGap{2};
// A push that failed after chunks committed takes them back; a transaction the page holds open
// is waited for this many times over before the push gives up.
constexpr int kTakeBackTries = 5;

// The stored row with this id, as a JSON object, or none.
Expected<std::optional<json>, MeshError> stored_row(sqlite3* db, const char* table, const std::string& id) {
  auto stmt = core::prepare(db, std::string("SELECT * FROM \"") + table + "\" WHERE id = ?");
  if (!stmt) return fail(database_failure(stmt.error()));
  if (auto bound = core::bind_all(db, stmt->get(), {core::SqlValue(id)}); !bound) {
    return fail(database_failure(bound.error()));
  }
  const int rc = sqlite3_step(stmt->get());
  if (rc == SQLITE_DONE) return std::optional<json>();
  if (rc != SQLITE_ROW) return fail(database_failure(core::DatabaseError::from_sqlite(db, rc)));
  return std::optional<json>(core::row_to_json(stmt->get()));
}

core::DbStatus run_sql(sqlite3* db, const std::string& sql, const std::vector<core::SqlValue>& values) {
  auto stmt = core::prepare(db, sql);
  if (!stmt) return fail(stmt.error());
  if (auto bound = core::bind_all(db, stmt->get(), values); !bound) return bound;
  return core::run_to_completion(db, stmt->get());
}

// What the chunks of one push changed, so a push that fails later can take them back. A row is
// noted with its stored form before and after the push wrote it; the queue rows by their ids.
class PushJournal {
 public:
  void note_row(const char* table, std::string id, std::optional<json> before, json after) {
    rows_.push_back({table, std::move(id), std::move(before), std::move(after)});
  }
  void note_queue_row(std::string id) { queue_ids_.push_back(std::move(id)); }
  bool empty() const { return rows_.empty() && queue_ids_.empty(); }

  // Newest first. A row the page has changed since the push wrote it is left as the page made it:
  // the page's write was acknowledged, the push's never was.
  core::DbStatus take_back(sqlite3* db) const {
    for (const std::string& id : queue_ids_) {
      if (auto done = run_sql(db, "DELETE FROM sync_queue WHERE id = ?", {core::SqlValue(id)}); !done) return done;
    }
    for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) {
      auto now = stored_row(db, it->table, it->id);
      if (!now) return fail(core::DatabaseError::sqlite(now.error().text));
      if (!*now || **now != it->after) continue;
      if (!it->before) {
        if (auto done = run_sql(db, std::string("DELETE FROM \"") + it->table + "\" WHERE id = ?",
                                {core::SqlValue(it->id)});
            !done) {
          return done;
        }
        continue;
      }
      std::string sql = std::string("UPDATE \"") + it->table + "\" SET ";
      std::vector<core::SqlValue> values;
      for (const auto& [column, value] : it->before->items()) {
        if (!values.empty()) sql += ", ";
        sql += "\"" + column + "\" = ?";
        values.push_back(core::json_to_sql_value(value));
      }
      sql += " WHERE id = ?";
      values.emplace_back(it->id);
      if (auto done = run_sql(db, sql, values); !done) return done;
    }
    return {};
  }

 private:
  struct Row {
    const char* table;
    std::string id;
    std::optional<json> before;
    json after;
  };
  std::vector<Row> rows_;
  std::vector<std::string> queue_ids_;
};

// The connection, held one chunk at a time: each chunk is a transaction of its own that commits
// before the connection is given up for the callers waiting for it.
class ChunkedWrite {
 public:
  ChunkedWrite(core::Database& database, std::chrono::milliseconds wait) : database_(database), wait_(wait) {}

  Expected<void, MeshError> open() {
    auto lock = lock_outside_transaction(database_, wait_);
    if (!lock) return fail(lock.error());
    lock_.emplace(std::move(*lock));
    savepoint_.emplace(lock_->get(), "mesh_sp_" + std::to_string(now_millis()));
    if (auto begun = savepoint_->begin(); !begun) return fail(database_failure(begun.error()));
    auto queue_end = last_queue_rowid();
    if (!queue_end) return fail(queue_end.error());
    queue_end_ = *queue_end;
    rows_ = 0;
    started_ = std::chrono::steady_clock::now();
    return {};
  }

  sqlite3* db() { return lock_->get(); }
  PushJournal& journal() { return journal_; }

  // Runs inside each chunk just before it commits: what must hold at every commit (a live order
  // adds up to its lines) holds even when the hub stops before the next chunk.
  void before_each_commit(std::function<Expected<void, MeshError>()> step) { before_commit_ = std::move(step); }

  // After each row: a full chunk commits and the next opens after a gap for waiting callers.
  Expected<void, MeshError> row_written() {
    if (++rows_ < kRowsPerChunk && std::chrono::steady_clock::now() - started_ < kChunkTime) return {};
    if (auto committed = commit(); !committed) return committed;
    std::this_thread::sleep_for(kChunkGap);
    return open();
  }

  Expected<void, MeshError> commit() {
    if (before_commit_) {
      if (auto done = before_commit_(); !done) return done;
    }
    std::vector<std::string> queue_ids;
    {
      auto queued = core::prepare(db(), "SELECT id FROM sync_queue WHERE rowid > ?");
      if (!queued) return fail(database_failure(queued.error()));
      if (auto bound = core::bind_all(db(), queued->get(), {core::SqlValue(queue_end_)}); !bound) {
        return fail(database_failure(bound.error()));
      }
      queue_ids = core::collect_text_rows(queued->get());
    }
    if (auto released = savepoint_->release(); !released) return fail(database_failure(released.error()));
    for (auto& id : queue_ids) journal_.note_queue_row(std::move(id));
    savepoint_.reset();
    lock_.reset();
    return {};
  }

  // Ends the open chunk unwritten, then takes back the chunks already committed.
  void abandon() {
    savepoint_.reset();
    lock_.reset();
    if (journal_.empty()) return;
    for (int attempt = 0; attempt < kTakeBackTries; ++attempt) {
      auto lock = lock_outside_transaction(database_, wait_);
      if (!lock) continue;
      PushSavepoint savepoint(lock->get(), "mesh_undo_" + std::to_string(now_millis()));
      if (!savepoint.begin()) return;
      if (!journal_.take_back(lock->get())) return;
      (void)savepoint.release();
      return;
    }
  }

 private:
  Expected<std::int64_t, MeshError> last_queue_rowid() {
    auto stmt = core::prepare(db(), "SELECT coalesce(max(rowid), 0) FROM sync_queue");
    if (!stmt) return fail(database_failure(stmt.error()));
    if (sqlite3_step(stmt->get()) != SQLITE_ROW) return fail(database_failure(core::DatabaseError::from_sqlite(db(), SQLITE_ERROR)));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt->get(), 0));
  }

  core::Database& database_;
  std::chrono::milliseconds wait_;
  std::optional<core::Database::ConnectionLock> lock_;
  std::optional<PushSavepoint> savepoint_;
  std::int64_t queue_end_ = 0;
  std::size_t rows_ = 0;
  std::chrono::steady_clock::time_point started_;
  PushJournal journal_;
  std::function<Expected<void, MeshError>()> before_commit_;
};

// Whether the hub holds this order, not deleted, in a finished status.
Expected<bool, MeshError> order_is_finished(sqlite3* db, const std::string& order_id) {
  auto order = stored_row(db, "orders", order_id);
  if (!order) return fail(order.error());
  if (!*order) return false;
  const json* deleted = member(**order, "deleted_at");
  if (deleted != nullptr && !deleted->is_null()) return false;
  return is_finished_status(status_of(**order));
}

// The row's restaurant, or the active one when the row names none.
std::string restaurant_of(const json& row, const std::string& active_restaurant_id) {
  const json* restaurant = member(row, "restaurant_id");
  return is_non_empty_text(restaurant) ? restaurant->get<std::string>() : active_restaurant_id;
}

// A second settle of an order the hub already holds paid by another settle: what the pushed copy
// said was paid, and the pushed lines it billed, so the payment is recorded beside the first.
struct DuplicateSettle {
  json order;
  BilledLines billed;
  std::map<std::string, json> pushed_lines;
};

// What a push leaves for the end: the orders to total again, the lines not written, and the
// orders it settled with the lines their terminal billed.
struct PushEffects {
  std::set<std::string> touched_orders;
  // Orders whose settle this push carries (written now, or by an earlier attempt of the same push
  // cut short): the settling terminal's lines come with it and are written as they come.
  std::set<std::string> settling_orders;
  std::vector<UnbilledLine> unbilled_lines;
  std::map<std::string, BilledLines> settled_orders;
  std::vector<UnbilledLine> hub_unbilled_lines;
  std::map<std::string, DuplicateSettle> duplicate_settles;
  std::vector<PaidTwice> paid_twice;
  std::vector<KeptPaidLine> kept_paid_lines;
  // Pushed cancels and voids of orders paid here, not written: the sender is told.
  std::vector<std::string> paid_orders_kept;
  // Orders cancelled here that the push paid: the cashier who cancelled is told.
  std::vector<ClosedOrderNotice> cancels_overruled;
  // Orders merged here into another bill that the push paid, with that bill: the copies of their
  // dishes come off it.
  std::map<std::string, std::string> merges_overruled;
  // Second hand-backs of a record handed back already, not written: the sender is told.
  std::vector<ClosedOrderNotice> hand_backs_refused;
  // Moves of bills paid here, not written: the sender is told.
  std::vector<std::string> paid_moves_kept;
  // Lines the hub's cashier had changed on a bill another terminal settled, set back to what was
  // collected: the hub's cashier is told.
  std::vector<KeptPaidLine> lines_restored;
  // The lines the sender itself sent of each order whose finish this push carries: its copy of
  // them is the bill it collected, with any later edit of its own.
  std::map<std::string, std::set<std::string>> sender_lines;
  // Of a bill paid here, how much of each dish a pushed change took off it (a split, a move): the
  // paid bill keeps them, so the same dish on a bill split off it is not billed twice.
  std::map<std::string, std::map<std::string, double>> kept_on_paid_bills;
  // Live orders that a pushed change meant to receive lines kept on a paid bill: left with no line
  // they are cancelled, never a live bill with nothing on it.
  std::set<std::string> may_be_left_empty;
  // Every order the push wrote a row or line of, for the hub's own floor.
  std::set<std::string> written_orders;
  // Live orders this push created split off another (a split names its parent), with that parent,
  // and those parents. A bill split off that an earlier attempt of the same push already stored
  // counts too, so a push cut and sent again judges its split as one whole push would.
  std::map<std::string, std::string> split_children;
  std::set<std::string> split_parents;
  // Of a bill split by this push, by dish: shares written whole because the bill held no line of
  // the dish when they came, and dishes the sender's remaining line shows another terminal had moved
  // to another bill first. A share of such a dish is a split of nothing.
  std::map<std::pair<std::string, std::string>, std::vector<json>> unmatched_shares;
  std::set<std::pair<std::string, std::string>> dishes_gone;
  // Of a bill split by this push, by dish: a line the hub holds removed on it whose quantity is what
  // the sender's remaining line and its shares add up to (the sender split from what another
  // terminal removed), with the quantity the shares must carry to show it.
  struct RemovedDish {
    std::string line_id;
    double split_off = 0;
  };
  std::map<std::pair<std::string, std::string>, RemovedDish> dishes_removed;
  // Lines on a bill split off that carry less than their split moved: another terminal had split
  // the rest off first. The sender is told.
  std::vector<KeptPaidLine> splits_shortened;
  // Changes of live bills that crossed one the hub took first: not written, the sender is told.
  std::vector<OverruledChange> changes_overruled;
  std::vector<OverruledMove> moves_overruled;
  std::vector<RefusedMerge> merges_refused;
  std::vector<RefusedLineMove> line_moves_refused;
  // Edits of bills paid here that crossed another terminal's edit the hub took first: neither the
  // order row nor its lines are written, and the sender is told.
  std::vector<OverruledChange> bill_edits_refused;
  std::set<std::string> refused_bill_edits;
  // Payments undone (a bill's deletion, a second payment handed back) that stood over a later edit:
  // the bill's removed lines go with them, whatever the edit stamped on them.
  std::set<std::string> undone_over_edit;
  // A terminal that does not bill the lines named in the answer: they are noted for the hub's page.
  bool sender_bills_unbilled = true;
  // Changes of columns no rule of its own judges that crossed another terminal's: the sender is told.
  std::vector<OverruledColumn> columns_overruled;
  // The restaurants whose rows this push carries: nothing of another is changed or cancelled.
  std::set<std::string> pushing_restaurants;
  // The restaurant of each order a pushed line named, read once a push (no row changes hands).
  std::map<std::string, std::string> order_restaurants;
  // Of each table, the columns that may not hold null.
  core::ColumnSet not_null_orders;
  core::ColumnSet not_null_items;
};

double number_or_zero(const json* value) { return value != nullptr && value->is_number() ? value->get<double>() : 0; }

bool is_deleted(const json& row) { return is_deleted_row(row); }

std::int64_t changed_at_of(const json& row) {
  const json* at = member(row, "updated_at");
  return at != nullptr && at->is_number() ? at->get<std::int64_t>() : 0;
}

// Whether the order is held finished here and this push does not carry its settle.
Expected<bool, MeshError> finished_before_push(sqlite3* db, const json* order_id, const PushEffects& effects) {
  if (!is_id_text(order_id)) return false;
  const std::string order = order_id->get<std::string>();
  if (effects.settling_orders.count(order) != 0) return false;
  return order_is_finished(db, order);
}

// The hub's copy of a row stamped now, unchanged otherwise: the terminal whose copy lost takes it
// back at its next pull.
Expected<void, MeshError> restamp(ChunkedWrite& write, const char* table, const json& held) {
  const std::string id = held.at("id").get<std::string>();
  if (auto done = run_sql(write.db(), std::string("UPDATE \"") + table + "\" SET updated_at = ? WHERE id = ?",
                          {core::SqlValue(now_millis()), core::SqlValue(id)});
      !done) {
    return fail(database_failure(done.error()));
  }
  auto after = stored_row(write.db(), table, id);
  if (!after) return fail(after.error());
  if (*after) write.journal().note_row(table, id, held, std::move(**after));
  return {};
}

Expected<void, MeshError> restamp_line(ChunkedWrite& write, const json& held) { return restamp(write, "order_items", held); }
Expected<void, MeshError> restamp_order(ChunkedWrite& write, const json& held) { return restamp(write, "orders", held); }

bool same_paid_line(const json& held, const json& pushed) {
  for (const char* column : {"order_id", "quantity", "price", "name", "menu_item_id"}) {
    const json* pushed_value = member(pushed, column);
    const json* held_value = member(held, column);
    if (pushed_value == nullptr) continue;
    if (held_value == nullptr) return false;
    if (pushed_value->is_number() && held_value->is_number()) {
      if (pushed_value->get<double>() != held_value->get<double>()) return false;
    } else if (*pushed_value != *held_value) {
      return false;
    }
  }
  return !is_deleted(pushed);
}

// A queue row of a change the hub made itself, for the cloud and its own page's push.
Expected<void, MeshError> queue_hub_change(sqlite3* db, const core::ColumnSet& queue_columns, const char* table,
                                           const std::string& id, const char* operation, const char* why,
                                           const json& payload, const std::string& restaurant_id, std::int64_t at) {
  const json queue_row = {
      {"id", "sq_" + id + "_" + why + "_" + std::to_string(at)},
      {"restaurant_id", restaurant_id},
      {"entity_type", table},
      {"entity_id", id},
      {"operation", operation},
      {"payload", dump_json(payload)},
      {"created_at", at},
      {"synced", 0},
  };
  if (auto queued = core::build_insert_sql(db, "sync_queue", queue_row, queue_columns); !queued) {
    return fail(database_failure(queued.error()));
  }
  return {};
}

// A line the hub makes itself, stamped `at`: inserted, queued as a CREATE for the cloud and its own
// page's push, and noted in the journal.
Expected<void, MeshError> insert_hub_line(ChunkedWrite& write, json line, const char* why, std::int64_t at,
                                          const core::ColumnSet& line_columns, const core::ColumnSet& queue_columns,
                                          const std::string& active_restaurant_id) {
  const std::string id = line.at("id").get<std::string>();
  fill_in_restaurant(line, active_restaurant_id);
  if (auto written = core::build_insert_sql(write.db(), "order_items", line, line_columns); !written) {
    return fail(database_failure(written.error()));
  }
  if (auto queued = queue_hub_change(write.db(), queue_columns, "order_items", id, "CREATE", why, line,
                                     restaurant_of(line, active_restaurant_id), at);
      !queued) {
    return queued;
  }
  auto after = stored_row(write.db(), "order_items", id);
  if (!after) return fail(after.error());
  if (*after) write.journal().note_row("order_items", id, std::nullopt, std::move(**after));
  return {};
}

// A pushed line the hub did not hold, stored already taken off its bill (removed, stamped now): there
// to bill from, or for the sender to take back as removed, and never on the paid bill itself. It is
// queued removed too: should the sender's copy of it reach the cloud by another way, the cloud
// takes it off the bill as well.
Expected<void, MeshError> store_line_removed(ChunkedWrite& write, const json& pushed, const core::ColumnSet& line_columns,
                                             const std::string& active_restaurant_id) {
  json removed = pushed;
  const std::int64_t at = now_millis();
  removed["deleted_at"] = at;
  removed["updated_at"] = at;
  return insert_hub_line(write, std::move(removed), "removed", at, line_columns,
                         core::table_columns(write.db(), "sync_queue"), active_restaurant_id);
}

// A line this push cannot put on a bill that was settled before it. A terminal that bills such
// lines itself is told in the answer; for one that does not, the hub keeps the line off the bill
// (a new one is stored removed) and notes it for its own page to bill.
Expected<void, MeshError> leave_unbilled(ChunkedWrite& write, const json& pushed, std::optional<json> held,
                                         double quantity, const core::ColumnSet& line_columns,
                                         const std::string& active_restaurant_id, PushEffects& effects) {
  const std::string id = pushed.at("id").get<std::string>();
  const std::string order = member(pushed, "order_id")->get<std::string>();
  if (effects.sender_bills_unbilled) {
    effects.unbilled_lines.push_back({id, order, quantity, 0, {}, {}});
    return {};
  }
  const double printed = std::clamp(number_or_zero(member(pushed, "printed_quantity")) -
                                        (held ? number_or_zero(member(*held, "quantity")) : 0.0),
                                    0.0, quantity);
  if (!held) {
    if (const char* missing = missing_required_member("order_items", pushed)) {
      return fail(MeshError{400, "Pushed order item " + id + " has no " + missing});
    }
    if (auto stored = store_line_removed(write, pushed, line_columns, active_restaurant_id); !stored) return stored;
  }
  // A raise pushed again (a terminal that does not bill it marks its rows done only once answered)
  // is the same note: it is named by the pushed copy it came with.
  std::string key;
  if (held) key = id + "_raise_" + dump_json(pushed.value("updated_at", json(0))) + "_" + dump_json(pushed.value("quantity", json(0)));
  effects.hub_unbilled_lines.push_back({id, order, quantity, printed, restaurant_of(pushed, active_restaurant_id), key});
  return {};
}

// A pushed copy of a line held on a bill that was already settled before this push: the paid bill
// keeps its lines as paid. A raised quantity is not written and its difference is billed
// elsewhere; any other change (a lower quantity, a new price, a move to another order, a removal)
// is not written either, and the hub's copy is stamped anew so the sender takes it back, and is
// told. Answers whether the copy is left out.
Expected<bool, MeshError> keeps_paid_line(ChunkedWrite& write, const json& held, const json& pushed,
                                          const core::ColumnSet& line_columns, const std::string& active_restaurant_id,
                                          PushEffects& effects) {
  const json* held_order = member(held, "order_id");
  if (is_deleted(held)) return false;
  auto settled = finished_before_push(write.db(), held_order, effects);
  if (!settled) return fail(settled.error());
  if (!*settled) return false;
  if (same_paid_line(held, pushed)) return false;
  const json* pushed_order = member(pushed, "order_id");
  const double paid = number_or_zero(member(held, "quantity"));
  const json* quantity = member(pushed, "quantity");
  const json* price = member(pushed, "price");
  const bool raise = !is_deleted(pushed) && (pushed_order == nullptr || *pushed_order == *held_order) &&
                     (price == nullptr || number_or_zero(price) == number_or_zero(member(held, "price"))) &&
                     quantity != nullptr && quantity->is_number() && quantity->get<double>() > paid;
  if (raise) {
    json at_held_order = pushed;
    at_held_order["order_id"] = *held_order;
    if (auto left = leave_unbilled(write, at_held_order, held, quantity->get<double>() - paid, line_columns,
                                   active_restaurant_id, effects);
        !left) {
      return fail(left.error());
    }
    return true;
  }
  if (auto stamped = restamp_line(write, held); !stamped) return fail(stamped.error());
  const std::string paid_order = held_order->get<std::string>();
  effects.kept_paid_lines.push_back({held.at("id").get<std::string>(), paid_order});
  // What the change meant to take off the paid bill stays on it: a share of it on a bill split off
  // this one would bill the dish twice, and an order it was moved to may be left with nothing.
  const bool moved = pushed_order != nullptr && *pushed_order != *held_order;
  const double left_on_bill = is_deleted(pushed) || moved || quantity == nullptr ? 0.0 : number_or_zero(quantity);
  if (const json* dish = member(held, "menu_item_id"); dish != nullptr && dish->is_string() && left_on_bill < paid) {
    effects.kept_on_paid_bills[paid_order][dish->get<std::string>()] += paid - left_on_bill;
  }
  if (moved && pushed_order->is_string()) effects.may_be_left_empty.insert(pushed_order->get<std::string>());
  return true;
}

// The order a stored order or line row belongs to.
std::optional<std::string> order_id_of(const char* table, const json& stored) {
  const json* id = member(stored, std::string_view(table) == "orders" ? "id" : "order_id");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// A pushed line of an order that another settle had already made paid here: the bill stays the
// first settle's. A line the second settle billed is kept for the record of its payment; one the
// hub never held is stored removed from the paid bill, and a held one keeps the hub's copy,
// stamped anew when the sender's differs so that the sender takes the first settle's bill back.
Expected<void, MeshError> apply_line_of_second_settle(ChunkedWrite& write, DuplicateSettle& settle, const json& row,
                                                      const std::optional<json>& before,
                                                      const core::ColumnSet& line_columns,
                                                      const std::string& active_restaurant_id) {
  const std::string id = row.at("id").get<std::string>();
  // The sender's copy of a line, removed ones too: its own edit after the settle stands on the record.
  settle.pushed_lines[id] = row;
  if (before) {
    if (same_paid_line(*before, row) || is_deleted(*before)) return {};
    return restamp_line(write, *before);
  }
  if (is_deleted(row) || missing_required_member("order_items", row) != nullptr) return {};
  return store_line_removed(write, row, line_columns, active_restaurant_id);
}

// The members of an order row that only the hub makes: a peer's value for them is not taken.
void drop_hub_made_members(json& row) {
  for (const char* made : {"duplicate_of", "duplicateOf"}) row.erase(made);
}

// Whether a line's held and pushed copies differ in what a bill counts.
bool bills_differently(const json& held, const json& pushed) {
  return is_deleted(held) != is_deleted(pushed) || number_or_zero(member(held, "quantity")) != number_or_zero(member(pushed, "quantity")) ||
         (member(pushed, "order_id") != nullptr && member(held, "order_id") != nullptr &&
          *member(pushed, "order_id") != *member(held, "order_id"));
}

// A change the hub makes itself to a held line, stamped `at`: written, queued as an UPDATE (with its
// order, so every terminal and the cloud follow) and noted in the journal.
Expected<void, MeshError> write_hub_line_change(ChunkedWrite& write, const json& held, json changes, const char* why,
                                                std::int64_t at, const core::ColumnSet& line_columns,
                                                const core::ColumnSet& queue_columns,
                                                const std::string& active_restaurant_id) {
  const std::string id = held.at("id").get<std::string>();
  changes["updated_at"] = at;
  if (auto written = core::build_update_sql(write.db(), "order_items", json(id), changes, line_columns); !written) {
    return fail(database_failure(written.error()));
  }
  json payload = std::move(changes);
  if (!payload.contains("order_id")) payload["order_id"] = held.value("order_id", json(nullptr));
  if (auto queued = queue_hub_change(write.db(), queue_columns, "order_items", id, "UPDATE", why, payload,
                                     restaurant_of(held, active_restaurant_id), at);
      !queued) {
    return queued;
  }
  auto after = stored_row(write.db(), "order_items", id);
  if (!after) return fail(after.error());
  if (*after) write.journal().note_row("order_items", id, held, std::move(**after));
  return {};
}

// A held line an older pushed copy did not replace takes that copy's kitchen marks when they say the
// kitchen has more of it (its terminal printed it before the hub's cashier changed it), so every
// terminal and the cloud learn what was sent.
Expected<void, MeshError> raise_kitchen_marks(ChunkedWrite& write, const json& held, json marks,
                                              const core::ColumnSet& line_columns, const core::ColumnSet& queue_columns,
                                              const std::string& active_restaurant_id, PushEffects& effects) {
  if (auto done = write_hub_line_change(write, held, std::move(marks), "kitchen", now_millis(), line_columns,
                                        queue_columns, active_restaurant_id);
      !done) {
    return done;
  }
  if (auto order = order_id_of("order_items", held)) effects.written_orders.insert(*order);
  return {};
}

// Whether a pushed line is a merge's copy of a line of an order the hub holds paid, or holds merged
// into another bill: its id is its order's followed by "_m_" and the copied line's id (as a merge
// names the copies it makes). Answers that order's status ("PAID", "MERGED"), or nothing.
// A copy whose id was hashed (a bill merged twice, see merged_line_id.h) does not name the line it
// copies: it is matched against the lines of the bills whose merge this push did not write
// (hashed_copy_source). When the merge was written here first, a payment arriving later still finds
// it by the paid order's lines (take_merged_copies_off).
Expected<std::optional<json>, MeshError> hashed_copy_source(sqlite3* db, const std::string& id, const std::string& order,
                                                            const PushEffects& effects);
Expected<json, MeshError> stored_rows(sqlite3* db, const std::string& sql, const std::vector<core::SqlValue>& values);

Expected<std::string, MeshError> copies_line_kept_elsewhere(sqlite3* db, const json& row, const PushEffects& effects) {
  static_assert(kMaxMergedLineIdBytes == kMaxIdBytes, "a merge's copy ids must fit the ids the hub takes");
  const std::string id = row.at("id").get<std::string>();
  const std::string order = member(row, "order_id")->get<std::string>();
  const std::string prefix = order + "_m_";
  if (id.size() <= prefix.size() || id.compare(0, prefix.size(), prefix) != 0) return std::string();
  // A bill finished already (settled with the copies on it) is left to the rules of finished bills.
  auto into = order_is_finished(db, order);
  if (!into) return fail(into.error());
  if (*into) return std::string();
  auto source = stored_row(db, "order_items", id.substr(prefix.size()));
  if (!source) return fail(source.error());
  if (!*source) {
    source = hashed_copy_source(db, id, order, effects);
    if (!source) return fail(source.error());
  }
  if (!*source) return std::string();
  const auto source_order = order_id_of("order_items", **source);
  if (!source_order || *source_order == order) return std::string();
  auto copied = stored_row(db, "orders", *source_order);
  if (!copied) return fail(copied.error());
  if (!*copied || is_deleted(**copied)) return std::string();
  const std::string status = status_of(**copied);
  if (status == "PAID" || (status == "MERGED" && merged_into_of(**copied) != order)) return status;
  return std::string();
}

// The line a hashed copy (a bill merged twice) was made of cannot be read back from its id: it is
// looked for among the lines of the bills whose merge this push did not write (the hub holds them
// paid, or merged elsewhere), deriving each line's copy id again.
Expected<std::optional<json>, MeshError> hashed_copy_source(sqlite3* db, const std::string& id, const std::string& order,
                                                            const PushEffects& effects) {
  std::set<std::string> kept(effects.paid_orders_kept.begin(), effects.paid_orders_kept.end());
  for (const RefusedMerge& merge : effects.merges_refused) kept.insert(merge.order_id);
  for (const std::string& bill : kept) {
    auto lines = stored_rows(db, "SELECT * FROM order_items WHERE order_id = ?", {core::SqlValue(bill)});
    if (!lines) return fail(lines.error());
    for (json& line : *lines) {
      const json* line_id = member(line, "id");
      if (line_id != nullptr && line_id->is_string() && merged_line_id(order, line_id->get<std::string>()) == id) {
        return std::optional<json>(std::move(line));
      }
    }
  }
  return std::optional<json>();
}

// Whether a pushed copy of a held line is its sender's remainder of a line on a bill this push
// splits: the hub keeps what it holds of it, and each new line split off comes off it as it lands
// (take_split_share), so a split is judged as what it moved, never as the quantity its sender had
// left, and no commit ever holds the sender's remainder on top of the lines split off.
bool is_split_remainder(const json& held, const json& row, const PushEffects& effects) {
  if (is_deleted(row)) return false;
  const json* held_order = member(held, "order_id");
  const json* order = member(row, "order_id");
  return held_order != nullptr && order != nullptr && *held_order == *order && order->is_string() &&
         effects.split_parents.count(order->get<std::string>()) != 0 &&
         effects.settling_orders.count(order->get<std::string>()) == 0;
}

Expected<void, MeshError> take_split_share(ChunkedWrite& write, const std::string& share_id, const std::string& parent_order,
                                           const core::ColumnSet& line_columns, const core::ColumnSet& queue_columns,
                                           const std::string& active_restaurant_id, PushEffects& effects);
Expected<void, MeshError> note_share_without_line(ChunkedWrite& write, const json& share, const std::string& parent_order,
                                                  const core::ColumnSet& line_columns, const core::ColumnSet& queue_columns,
                                                  const std::string& active_restaurant_id, PushEffects& effects);
Expected<bool, MeshError> share_without_line(sqlite3* db, const json& share, const std::string& parent_order);
Expected<bool, MeshError> keeps_dish_gone_from_split_bill(ChunkedWrite& write, const json& held, const json& pushed,
                                                          const core::ColumnSet& line_columns, const core::ColumnSet& queue_columns,
                                                          const std::string& active_restaurant_id, PushEffects& effects);
Expected<bool, MeshError> judge_split_of_removed_dish(ChunkedWrite& write, const std::pair<std::string, std::string>& key,
                                                      const core::ColumnSet& line_columns, const core::ColumnSet& queue_columns,
                                                      const std::string& active_restaurant_id, PushEffects& effects);
Expected<bool, MeshError> keeps_line_removed(ChunkedWrite& write, const std::optional<json>& held, const json& pushed,
                                             const std::optional<json>& base, PushEffects& effects);
Expected<json, MeshError> stored_rows(sqlite3* db, const std::string& sql, const std::vector<core::SqlValue>& values);

// What a terminal held of a value before its first change not yet sent ("base_quantity" and
// "base_notes" of a line, "base_discount" and "base_table_id" of an order): a member of the push, never a column. A
// terminal of the previous release sends none, and its changes are taken by time as before.
std::optional<json> take_base(json& row, const char* name) {
  auto it = row.find(name);
  if (it == row.end()) return std::nullopt;
  std::optional<json> base;
  if (it->is_number() || it->is_string() || it->is_null()) base = *it;
  row.erase(it);
  return base;
}

// What a live order's row carries of its table: the columns a move writes.
constexpr const char* kTableColumns[] = {"table_id", "table_name", "section_name", "order_type"};

// Whether a pushed line's quantity (none, for a removal) crosses a change another terminal made first: judged only
// on a bill still live after this push's orders and not split by it (a settle and a split have rules
// of their own), with the line on the same bill in both copies.
Expected<bool, MeshError> line_change_crosses(sqlite3* db, const json& held, const json& pushed, const std::optional<json>& base,
                                              const PushEffects& effects) {
  if (!base || !base->is_number() || is_deleted(held)) return false;
  const json* held_order = member(held, "order_id");
  const json* pushed_order = member(pushed, "order_id");
  if (held_order == nullptr || pushed_order == nullptr || *held_order != *pushed_order || !pushed_order->is_string()) {
    return false;
  }
  // A removal is a change to none of the dish, made from what its sender saw.
  json changed = pushed;
  if (is_deleted(pushed)) changed["quantity"] = 0;
  if (!crosses_held_change(held, changed, "quantity", *base)) return false;
  const std::string order = pushed_order->get<std::string>();
  if (effects.split_parents.count(order) != 0) return false;
  auto finished = order_is_finished(db, order);
  if (!finished) return fail(finished.error());
  return !*finished;
}

// The held copy of a live line stays over a pushed quantity that crossed another terminal's change;
// only what the sender's copy says the kitchen has of it is taken (a ticket it printed was printed).
// Stamped anew either way, so the sender takes it back.
Expected<void, MeshError> keep_crossed_line(ChunkedWrite& write, const json& held, const json& pushed,
                                            const core::ColumnSet& line_columns, const core::ColumnSet& queue_columns,
                                            const std::string& active_restaurant_id, PushEffects& effects) {
  const std::string held_order = member(held, "order_id")->get<std::string>();
  const std::string pushed_order = member(pushed, "order_id")->get<std::string>();
  effects.changes_overruled.push_back({pushed_order, held.at("id").get<std::string>(),
                                       number_or_zero(member(pushed, "quantity")),
                                       held_order == pushed_order ? std::string() : held_order});
  if (auto raised = kitchen_marks_raised(held, pushed)) {
    return raise_kitchen_marks(write, held, std::move(*raised), line_columns, queue_columns, active_restaurant_id, effects);
  }
  return restamp_line(write, held);
}

// Whether a pushed copy of a bill paid here, by the same payment, edits or deletes it from a total the
// hub no longer holds: another terminal's edit of the bill (Edit Bill) came first. A settle carries no
// starting total, and neither does a terminal of the previous release: both are taken by time.
// Whether the pushed copy is of the payment the hub holds for a bill paid here: both paid, by one settle.
bool of_held_payment(const json& held, const json& pushed) {
  return !is_deleted(held) && status_of(held) == "PAID" && status_of(pushed) == "PAID" && settle_id_of(held) == settle_id_of(pushed);
}

bool bill_edit_crosses(const json& held, const json& pushed, const std::optional<json>& base_total) {
  if (!base_total || !base_total->is_number() || !of_held_payment(held, pushed)) return false;
  // A deletion of the bill takes it to nothing, from the total its manager saw.
  json changed = pushed;
  if (is_deleted(pushed)) changed["total_amount"] = 0;
  return crosses_held_change(held, changed, "total_amount", *base_total);
}

// Whether a pushed deletion of a bill paid here is of the payment and total the hub still holds: an
// Edit Bill on another terminal that reached the hub first and left the total (its payment mode,
// say) changed nothing the deletion was made from, and the deletion stands, whichever is older.
bool deletes_held_total(const json& held, const json& pushed, const std::optional<json>& base_total) {
  if (!base_total || !base_total->is_number() || !is_deleted(pushed) || !of_held_payment(held, pushed)) return false;
  if (settle_id_of(held).empty()) return false;
  const json* held_total = member(held, "total_amount");
  return held_total != nullptr && held_total->is_number() && held_total->get<double>() == base_total->get<double>();
}

// A quantity changed from what the hub still holds, in a copy older than the held line because the
// hub's line changed since in another column (its note, what the kitchen has of it): the change is
// no older than anything the hub holds of the quantity, and stands. Only the quantity (and what the
// sender's copy says the kitchen has, and a note it wrote over the hub's) is written, stamped now, so
// the other columns stay as the hub holds them and the sender takes them back.
Expected<bool, MeshError> keeps_quantity_change_of_older_copy(ChunkedWrite& write, const json& held, const json& pushed,
                                                              const std::optional<json>& base, bool replaces,
                                                              const json* note_written,
                                                              const core::ColumnSet& line_columns,
                                                              const core::ColumnSet& queue_columns,
                                                              const std::string& active_restaurant_id, PushEffects& effects) {
  if (replaces || !base || !base->is_number() || is_deleted(held) || is_deleted(pushed)) return false;
  const json* order = member(pushed, "order_id");
  if (!is_id_text(order) || member(held, "order_id") == nullptr || *member(held, "order_id") != *order) return false;
  const json* quantity = member(pushed, "quantity");
  if (quantity == nullptr || !quantity->is_number()) return false;
  const double sent = quantity->get<double>();
  const double from = base->get<double>();
  if (sent == from || number_or_zero(member(held, "quantity")) != from || sent <= 0) return false;
  const std::string bill = order->get<std::string>();
  if (effects.split_parents.count(bill) != 0) return false;
  auto finished = order_is_finished(write.db(), bill);
  if (!finished) return fail(finished.error());
  if (*finished) return false;
  const double printed = std::min(sent, std::max(number_or_zero(member(held, "printed_quantity")),
                                                 number_or_zero(member(pushed, "printed_quantity"))));
  json changes = {{"quantity", *quantity}, {"printed_quantity", printed}, {"kot_printed", printed >= sent ? 1 : 0}};
  if (note_written != nullptr) changes["notes"] = *note_written;
  if (auto done = write_hub_line_change(write, held, std::move(changes), "quantity", now_millis(), line_columns, queue_columns,
                                        active_restaurant_id);
      !done) {
    return fail(done.error());
  }
  effects.touched_orders.insert(bill);
  effects.written_orders.insert(bill);
  return true;
}

// Two notes written on one dish, each over the same one: the sender of the one that reached the hub
// second is told.
void tell_note_crossed(const json& held, const json& pushed, PushEffects& effects) {
  const json* order = member(pushed, "order_id");
  OverruledChange told{is_id_text(order) ? order->get<std::string>() : order_id_of("order_items", held).value_or(std::string()),
                       held.at("id").get<std::string>(), number_or_zero(member(pushed, "quantity")), std::string()};
  told.note_crossed = true;
  told.sent_note = note_of(pushed);
  effects.changes_overruled.push_back(std::move(told));
}

// The note of a dish as it stands (judge_note_copy): a newer copy is written with the hub's note when
// that stays, stamped now so its sender takes it; an older copy that loses its note keeps the held
// line (stamped anew, with any kitchen marks the copy raises), and an older copy whose note stands
// writes only that note. Answers whether the row is done with.
Expected<bool, MeshError> keeps_note(ChunkedWrite& write, const json& held, json& pushed, NoteVerdict note, bool replaces,
                                     const core::ColumnSet& line_columns, const core::ColumnSet& queue_columns,
                                     const std::string& active_restaurant_id, PushEffects& effects) {
  const bool held_stays = note == NoteVerdict::Crossed || note == NoteVerdict::HeldStays;
  if (replaces) {
    if (held_stays) {
      pushed["notes"] = held.value("notes", json(nullptr));
      pushed["updated_at"] = now_millis();
    }
    return false;
  }
  if (note == NoteVerdict::SentStands) {
    json changes = {{"notes", *member(pushed, "notes")}};
    if (auto raised = kitchen_marks_raised(held, pushed)) changes.update(*raised);
    if (auto done = write_hub_line_change(write, held, std::move(changes), "notes", now_millis(), line_columns, queue_columns,
                                          active_restaurant_id);
        !done) {
      return fail(done.error());
    }
    if (auto order = order_id_of("order_items", held)) effects.written_orders.insert(*order);
    return true;
  }
  if (note != NoteVerdict::Crossed) return false;
  if (auto raised = kitchen_marks_raised(held, pushed)) {
    if (auto done = raise_kitchen_marks(write, held, std::move(*raised), line_columns, queue_columns, active_restaurant_id, effects);
        !done) {
      return fail(done.error());
    }
  } else if (auto stamped = restamp_line(write, held); !stamped) {
    return fail(stamped.error());
  }
  return true;
}

// A line the hub's own page removed from a live bill is gone from its table, leaving only its queue
// rows. A pushed copy of it is judged against that removal as against a line a push removed: the
// line is stored again as the page last had it, removed, stamped as its removal. Answers it, or
// nothing when the page never removed the line. The line's queue rows are found by line (ordering
// by an expression keeps the planner from walking every line's queue rows in time order instead:
// that made each new line of a push cost a walk of the whole queue).
Expected<std::optional<json>, MeshError> restore_line_removed_by_page(ChunkedWrite& write, const std::string& id,
                                                                      const core::ColumnSet& line_columns) {
  auto queued = stored_rows(write.db(),
                            "SELECT restaurant_id, operation, payload, created_at FROM sync_queue "
                            "WHERE entity_type = 'order_items' AND entity_id = ? ORDER BY +created_at, rowid",
                            {core::SqlValue(id)});
  if (!queued) return fail(queued.error());
  std::vector<json> payloads;
  std::optional<std::size_t> last_delete;
  json order;
  for (std::size_t at = 0; at < queued->size(); ++at) {
    const json& queue_row = (*queued)[at];
    json payload = json::parse(queued_text(queue_row, "payload"), nullptr, false);
    if (!payload.is_object()) payload = json::object();
    if (queued_text(queue_row, "operation") == "DELETE" && is_id_text(member(payload, "order_id"))) {
      last_delete = at;
      order = *member(payload, "order_id");
    }
    payloads.push_back(std::move(payload));
  }
  if (!last_delete) return std::optional<json>();
  auto bill = stored_row(write.db(), "orders", order.get<std::string>());
  if (!bill) return fail(bill.error());
  if (!*bill || is_deleted(**bill) || !is_live_status(status_of(**bill))) return std::optional<json>();
  const json& removal = (*queued)[*last_delete];
  const json line = removed_line(json(id), removal.value("restaurant_id", json(nullptr)), order,
                                 removal.value("created_at", json(nullptr)), payloads);
  if (auto written = core::build_insert_sql(write.db(), "order_items", line, line_columns); !written) {
    return fail(database_failure(written.error()));
  }
  auto stored = stored_row(write.db(), "order_items", id);
  if (!stored) return fail(stored.error());
  if (*stored) write.journal().note_row("order_items", id, std::nullopt, **stored);
  return std::move(*stored);
}

// What a terminal of this release started each changed column from (`base_columns`): a member of
// the push, never a column. None from a terminal of the previous release, or for a row new to the
// hub: its copy is then judged whole, as before.
std::optional<json> take_column_starts(json& row) {
  auto it = row.find("base_columns");
  if (it == row.end()) return std::nullopt;
  std::optional<json> starts;
  if (it->is_object()) starts = std::move(*it);
  row.erase(it);
  return starts;
}

void tell_crossed_columns(const RebasedCopy& rebased, const char* table, const std::string& id, const std::string& order,
                          PushEffects& effects) {
  for (const RebasedCopy::Crossed& crossed : rebased.crossed) {
    effects.columns_overruled.push_back({table, id, order, crossed.column, crossed.sent});
  }
}

// Whether a pushed copy of a held line is judged column by column: both on a bill live here once
// the push's orders are written (a bill this push settles, or one finished here, has rules of its
// own for its lines), and the dish where its sender saw it (one another terminal moved to another
// bill meanwhile is judged by the rules of moves, which tell).
Expected<bool, MeshError> rebases_line(sqlite3* db, const json& held, const json& pushed, const json& starts) {
  const json* seen_on = starts.contains("order_id") ? &starts["order_id"] : member(pushed, "order_id");
  const json* held_on = member(held, "order_id");
  if (seen_on == nullptr || held_on == nullptr || *seen_on != *held_on) return false;
  for (const json* order : {member(held, "order_id"), member(pushed, "order_id")}) {
    if (!is_id_text(order)) return false;
    auto finished = order_is_finished(db, order->get<std::string>());
    if (!finished) return fail(finished.error());
    if (*finished) return false;
  }
  return true;
}

// The restaurant a stored row belongs to; empty when it names none.
std::string stored_restaurant(const json& row) {
  const json* restaurant = member(row, "restaurant_id");
  return is_non_empty_text(restaurant) ? restaurant->get<std::string>() : std::string();
}

// A pushed row is never written over another restaurant's, and a line never joins another
// restaurant's order: an id that names one is input no honest terminal sends.
Expected<void, MeshError> owned_by_pusher(sqlite3* db, bool lines, const json& row, const std::optional<json>& held,
                                          const std::string& restaurant, PushEffects& effects) {
  const MeshError refused{403, lines ? kForeignItemText : kForeignOrderText};
  if (held && !stored_restaurant(*held).empty() && stored_restaurant(*held) != restaurant) return fail(refused);
  if (!lines) return {};
  const json* order = member(row, "order_id");
  if (!is_id_text(order)) return {};
  auto known = effects.order_restaurants.find(order->get<std::string>());
  if (known == effects.order_restaurants.end()) {
    auto bill = stored_row(db, "orders", order->get<std::string>());
    if (!bill) return fail(bill.error());
    known = effects.order_restaurants.emplace(order->get<std::string>(), *bill ? stored_restaurant(**bill) : std::string()).first;
  }
  if (!known->second.empty() && known->second != restaurant) return fail(refused);
  return {};
}

// Whether a pushed live order's `column` (its discount, its table) crosses a change another
// terminal made first.
bool order_change_crosses(const json& held, const json& pushed, const char* column, const std::optional<json>& base) {
  return base && !is_deleted(held) && is_live_status(status_of(held)) && is_live_status(status_of(pushed)) &&
         crosses_held_change(held, pushed, column, *base);
}

// Every row of one table, in the feed's order: an order row as the rules of copy_rules.h judge it,
// a line as its order's state says, each noted in the journal with its stored form before and
// after, and the chunk committed whenever it is full. The orders whose row or lines were written
// (a moved line's old order too) are noted in `effects`, and so are the lines that would land on a
// settled bill, which are left unwritten, the orders this push settled with the lines their
// terminal billed, and the second settles of orders already paid here.
Expected<void, MeshError> apply_table(ChunkedWrite& write, const char* table, const PushRowFeed& feed,
                                      const core::ColumnSet& columns, const core::ColumnSet& queue_columns,
                                      const std::string& active_restaurant_id, PushEffects& effects) {
  const bool lines = std::string_view(table) == "order_items";
  return feed([&](json& row) -> Expected<void, MeshError> {
    const json* id_member = member(row, "id");
    const std::string id = is_id_text(id_member) ? id_member->get<std::string>() : std::string();
    fill_in_restaurant(row, active_restaurant_id);
    if (auto column = null_in_required_column(row, lines ? effects.not_null_items : effects.not_null_orders)) {
      return fail(MeshError{400, std::string("Pushed ") + (lines ? "order item " : "order ") + id + " has no " + *column});
    }
    const std::string restaurant = restaurant_of(row, active_restaurant_id);
    std::optional<json> before;
    if (!id.empty()) {
      auto stored = stored_row(write.db(), table, id);
      if (!stored) return fail(stored.error());
      before = std::move(*stored);
    }
    if (auto owned = owned_by_pusher(write.db(), lines, row, before, restaurant, effects); !owned) return fail(owned.error());
    effects.pushing_restaurants.insert(restaurant);
    if (lines && !before && !id.empty() && !is_deleted(row)) {
      auto restored = restore_line_removed_by_page(write, id, columns);
      if (!restored) return fail(restored.error());
      before = std::move(*restored);
    }
    bool replaces = before && lines && line_copy_replaces(*before, row);
    const std::optional<json> base = take_base(row, lines ? "base_quantity" : "base_discount");
    const std::optional<json> base_table = lines ? std::nullopt : take_base(row, "base_table_id");
    const std::optional<json> base_order = lines ? take_base(row, "base_order_id") : std::nullopt;
    const std::optional<json> base_notes = lines ? take_base(row, "base_notes") : std::nullopt;
    const std::optional<json> base_total = lines ? std::nullopt : take_base(row, "base_total");
    const std::optional<json> starts = take_column_starts(row);
    std::optional<RebasedCopy> rebased;
    if (!lines && starts && before && !is_deleted(*before) && is_live_status(status_of(*before)) &&
        is_live_status(status_of(row))) {
      rebased = rebase_on_held(*before, row, *starts, false);
      tell_crossed_columns(*rebased, "orders", id, id, effects);
    }
    if (!lines) {
      drop_hub_made_members(row);
      const std::optional<BilledLines> billed = take_billed_lines(row);
      OrderJudgement judged = judge_order_copy(before ? &*before : nullptr, row, effects.sender_bills_unbilled);
      // A change made from what the hub holds stands however old its copy is: every other column of
      // the rebased copy is the hub's own, so writing it changes only what the sender changed.
      if (rebased && rebased->stands_whole() && judged.verdict == OrderVerdict::Keep) {
        judged.verdict = OrderVerdict::Replace;
        row["updated_at"] = now_millis();
      }
      if (rebased && rebased->takes_held_values && judged.verdict == OrderVerdict::Replace) row["updated_at"] = now_millis();
      if (before && judged.verdict == OrderVerdict::Keep &&
          (deletes_held_total(*before, row, base_total) || hands_back_held_record(*before, row))) {
        // Older than the edit it stands over: stamped now, so the terminals that took the edit take this.
        judged.verdict = OrderVerdict::Replace;
        row["updated_at"] = now_millis();
        effects.undone_over_edit.insert(id);
      }
      // An edit of a paid bill made from a total the hub no longer holds: another terminal's edit of
      // the same payment reached the hub first, and stands.
      if (before && bill_edit_crosses(*before, row, base_total) && judged.verdict != OrderVerdict::SecondSettle) {
        OverruledChange refused{id, std::string(), number_or_zero(member(row, "total_amount")), std::string()};
        refused.deleting = is_deleted(row);
        effects.bill_edits_refused.push_back(std::move(refused));
        effects.refused_bill_edits.insert(id);
        if (auto stamped = restamp_order(write, *before); !stamped) return stamped;
        return write.row_written();
      }
      switch (judged.verdict) {
        case OrderVerdict::SecondSettle:
          effects.duplicate_settles[id] = {row, billed.value_or(BilledLines{}), {}};
          return {};
        // The held copy stays, stamped anew so the sender takes it back, and the sender is told why.
        case OrderVerdict::KeepPaid:
        case OrderVerdict::KeepPaidOverMove:
        case OrderVerdict::HandBackRefused:
        case OrderVerdict::KeepMerged:
          if (judged.verdict == OrderVerdict::KeepMerged) {
            effects.merges_refused.push_back({id, merged_into_of(*before), merged_into_of(row)});
          }
          if (judged.verdict == OrderVerdict::KeepPaid) effects.paid_orders_kept.push_back(id);
          if (judged.verdict == OrderVerdict::KeepPaidOverMove) effects.paid_moves_kept.push_back(id);
          if (judged.verdict == OrderVerdict::HandBackRefused) effects.hand_backs_refused.push_back({id, closed_by_of(*before)});
          if (auto stamped = restamp_order(write, *before); !stamped) return stamped;
          return write.row_written();
        // A copy of a payment voided or deleted here: that stands, and so do the bill's lines. An edit of
        // the bill (it carries the total it was made from) is told; a settle sent again is not.
        case OrderVerdict::KeepUndonePayment: {
          if (base_total && base_total->is_number()) {
            OverruledChange refused{id, std::string(), number_or_zero(member(row, "total_amount")), std::string()};
            refused.undone_by = is_deleted(*before) ? "deleted" : "voided";
            effects.bill_edits_refused.push_back(std::move(refused));
          }
          effects.refused_bill_edits.insert(id);
          if (auto stamped = restamp_order(write, *before); !stamped) return stamped;
          return write.row_written();
        }
        case OrderVerdict::Replace:
          replaces = true;
          break;
        case OrderVerdict::Create:
        case OrderVerdict::Keep:
          break;
      }
      // The discount another terminal gave first, and the table it moved the bill to first, stand;
      // the rest of a newer copy is written.
      const bool discount_crossed = before && order_change_crosses(*before, row, "discount_amount", base);
      const bool move_crossed = before && order_change_crosses(*before, row, "table_id", base_table);
      if (discount_crossed) {
        effects.changes_overruled.push_back({id, std::string(), number_or_zero(member(row, "discount_amount")), std::string()});
      }
      if (move_crossed) effects.moves_overruled.push_back({id, row.value("table_name", json(nullptr))});
      if ((discount_crossed || move_crossed) && judged.verdict == OrderVerdict::Keep) {
        if (auto stamped = restamp_order(write, *before); !stamped) return stamped;
        return write.row_written();
      }
      // The newer copy is written with what stands, stamped now so its sender takes that back.
      if (discount_crossed || move_crossed) row["updated_at"] = now_millis();
      if (discount_crossed) {
        for (const char* column : {"discount_amount", "discount_type", "discount_reason"}) {
          row[column] = before->value(column, json(nullptr));
        }
        effects.touched_orders.insert(id);
      }
      if (move_crossed) {
        for (const char* column : kTableColumns) row[column] = before->value(column, json(nullptr));
      }
      // A bill split off: new, or stored by an earlier attempt of this push, as it came or cancelled
      // there because its split was of nothing.
      const bool split_off_here =
          judged.verdict == OrderVerdict::Create ||
          (before && judged.verdict == OrderVerdict::Keep &&
           (changed_at_of(*before) == changed_at_of(row) ||
            (status_of(*before) == "CANCELLED" && member(*before, "created_at") != nullptr &&
             member(row, "created_at") != nullptr && *member(*before, "created_at") == *member(row, "created_at"))) &&
           member(*before, "parent_order_id") != nullptr && member(row, "parent_order_id") != nullptr &&
           *member(*before, "parent_order_id") == *member(row, "parent_order_id"));
      if (split_off_here && is_live_status(status_of(row))) {
        const json* parent = member(row, "parent_order_id");
        if (parent == nullptr || parent->is_null()) parent = member(row, "parentOrderId");
        if (is_id_text(parent)) {
          effects.split_children[id] = parent->get<std::string>();
          effects.split_parents.insert(parent->get<std::string>());
        }
      }
      if (judged.carries_finish) {
        effects.settling_orders.insert(id);
        if (billed) effects.settled_orders[id] = *billed;
      }
      if (judged.overrules_cancel) effects.cancels_overruled.push_back({id, before ? closed_by_of(*before) : std::string()});
      if (judged.overrules_cancel && status_of(*before) == "MERGED") {
        if (const json* into = member(*before, "parent_order_id"); is_id_text(into)) {
          effects.merges_overruled[id] = into->get<std::string>();
        }
        // The settling terminal never merged it: the paid bill is part of no other.
        if (member(row, "parent_order_id") == nullptr && member(row, "parentOrderId") == nullptr) {
          row["parent_order_id"] = nullptr;
        }
      }
    }
    if (lines && starts && before && !is_deleted(*before) && !is_deleted(row)) {
      auto live = rebases_line(write.db(), *before, row, *starts);
      if (!live) return fail(live.error());
      if (*live) {
        RebasedCopy line_rebased = rebase_on_held(*before, row, *starts, true);
        tell_crossed_columns(line_rebased, "order_items", id, member(row, "order_id")->get<std::string>(), effects);
        // As for a bill: changes made from what the hub holds stand however old their copy is (a
        // move of the dish stays a move when the hub's cashier wrote a note on it since).
        // Stamped anew only when what is written is not the sender's copy as it holds it: a copy
        // written as sent keeps its sender's time, by which its terminal knows the change for its own.
        if (line_rebased.stands_whole() && !replaces) {
          replaces = true;
          row["updated_at"] = now_millis();
        } else if (replaces && line_rebased.takes_held_values) {
          row["updated_at"] = now_millis();
        }
      }
    }
    if (lines) {
      const std::string order = member(row, "order_id")->get<std::string>();
      // A line of a paid bill whose edit did not stand: the hub's copy stays, stamped anew so the
      // sender takes it back; a dish the edit added is stored removed, for the same reason.
      if (effects.refused_bill_edits.count(order) != 0) {
        if (before) {
          if (auto stamped = restamp_line(write, *before); !stamped) return stamped;
        } else if (!is_deleted(row) && missing_required_member("order_items", row) == nullptr) {
          if (auto stored = store_line_removed(write, row, columns, active_restaurant_id); !stored) return stored;
        }
        return write.row_written();
      }
      if (auto second = effects.duplicate_settles.find(order); second != effects.duplicate_settles.end()) {
        if (auto done = apply_line_of_second_settle(write, second->second, row, before, columns, active_restaurant_id);
            !done) {
          return done;
        }
        return write.row_written();
      }
      if (before && is_deleted(row) && !is_deleted(*before) && effects.undone_over_edit.count(order) != 0) {
        replaces = true;
        row["updated_at"] = now_millis();
      }
      auto removed = keeps_line_removed(write, before, row, base, effects);
      if (!removed) return fail(removed.error());
      if (*removed) return write.row_written();
      // A line of a bill whose finish this push carries: the sender's copy is the bill it collected,
      // with any later edit of its own. A change made here since is judged against what the settle
      // billed instead (hold_settled_orders_to_billed_lines).
      if (effects.settling_orders.count(order) != 0 && (!before || replaces || !bills_differently(*before, row))) {
        effects.sender_lines[order].insert(id);
        if (before && bills_differently(*before, row)) replaces = true;
      }
      // A line split off that the hub shortened at an earlier attempt of this push, whose answer
      // never arrived: its sender is told now.
      if (before && !is_deleted(row) && effects.split_children.count(order) != 0 &&
          (is_deleted(*before) || number_or_zero(member(*before, "quantity")) < number_or_zero(member(row, "quantity")))) {
        effects.splits_shortened.push_back({id, order});
      }
      // A share an earlier attempt of this push wrote whole, cut short before the rest of the push
      // came: judged again against the bill it was split from.
      if (before && !is_deleted(*before) && !is_deleted(row)) {
        if (auto parent = effects.split_children.find(order); parent != effects.split_children.end()) {
          auto unmatched = share_without_line(write.db(), *before, parent->second);
          if (!unmatched) return fail(unmatched.error());
          if (*unmatched) {
            if (auto noted = note_share_without_line(write, *before, parent->second, columns, queue_columns, active_restaurant_id, effects);
                !noted) {
              return noted;
            }
          }
        }
      }
    }
    // A merge's copy of a dish of a bill paid here, or merged into another bill here (the merge never
    // saw the payment or the other merge), stays off the bill it was merged into: stored removed, and
    // the sender told so it takes that bill back.
    if (lines && (!before || is_deleted(*before)) && !is_deleted(row)) {
      auto copied = copies_line_kept_elsewhere(write.db(), row, effects);
      if (!copied) return fail(copied.error());
      if (!copied->empty()) {
        const std::string order = member(row, "order_id")->get<std::string>();
        if (!before && missing_required_member("order_items", row) == nullptr) {
          if (auto stored = store_line_removed(write, row, columns, active_restaurant_id); !stored) return stored;
        }
        // A merge that did not stand is told once, of its order (mergesRefused).
        if (*copied == "PAID") effects.kept_paid_lines.push_back({id, order});
        effects.touched_orders.insert(order);
        return write.row_written();
      }
    }
    // A terminal that removed a line the hub never took sends only its ids: nothing to remove.
    if (lines && !before && is_deleted(row) && (member(row, "name") == nullptr || member(row, "menu_item_id") == nullptr)) {
      return {};
    }
    if (lines && !before && !is_deleted(row)) {
      auto settled = finished_before_push(write.db(), member(row, "order_id"), effects);
      if (!settled) return fail(settled.error());
      if (*settled) {
        if (auto left = leave_unbilled(write, row, std::nullopt, number_or_zero(member(row, "quantity")), columns,
                                       active_restaurant_id, effects);
            !left) {
          return left;
        }
        return write.row_written();
      }
    }
    if (lines && before) {
      auto gone = keeps_dish_gone_from_split_bill(write, *before, row, columns, queue_columns, active_restaurant_id, effects);
      if (!gone) return fail(gone.error());
      if (*gone) return write.row_written();
      auto kept = keeps_paid_line(write, *before, row, columns, active_restaurant_id, effects);
      if (!kept) return fail(kept.error());
      if (*kept) return write.row_written();
      // A dish moved to another bill after another terminal moved it elsewhere first, or changed how
      // many of it there are: it stays where it is, and a bill the refused move made, left with
      // nothing, is cancelled.
      const bool moved_over_move = base_order && base_order->is_string() && !is_deleted(*before) && !is_deleted(row) &&
                                   crosses_held_change(*before, row, "order_id", *base_order);
      const bool moved_over_change = base_order && base_order->is_string() && base && base->is_number() &&
                                     !is_deleted(*before) && !is_deleted(row) && member(row, "order_id") != nullptr &&
                                     *member(row, "order_id") != *base_order && member(*before, "order_id") != nullptr &&
                                     *member(*before, "order_id") == *base_order &&
                                     number_or_zero(member(*before, "quantity")) != base->get<double>();
      if (moved_over_move || moved_over_change) {
        const std::string on = order_id_of("order_items", *before).value_or(std::string());
        const std::string sent_to = member(row, "order_id")->get<std::string>();
        effects.line_moves_refused.push_back({id, base_order->get<std::string>(), on, sent_to});
        effects.may_be_left_empty.insert(sent_to);
        effects.written_orders.insert(sent_to);
        if (auto stamped = restamp_line(write, *before); !stamped) return stamped;
        return write.row_written();
      }
      // A dish changed on the bill its sender saw it on, after another terminal moved it to another
      // bill: the move stands. A new quantity did not reach the dish where it is now, and its sender
      // is told; any other change (a note) is written where the dish is.
      if (base_order && base_order->is_string() && !is_deleted(*before) && !is_deleted(row) &&
          member(row, "order_id") != nullptr && *member(row, "order_id") == *base_order &&
          member(*before, "order_id") != nullptr && *member(*before, "order_id") != *base_order) {
        if (number_or_zero(member(row, "quantity")) != number_or_zero(member(*before, "quantity"))) {
          if (auto held = keep_crossed_line(write, *before, row, columns, queue_columns, active_restaurant_id, effects);
              !held) {
            return held;
          }
          return write.row_written();
        }
        if (replaces) {
          row["order_id"] = *member(*before, "order_id");
          row["updated_at"] = now_millis();
        }
      }
      auto crosses = line_change_crosses(write.db(), *before, row, base, effects);
      if (!crosses) return fail(crosses.error());
      if (*crosses) {
        if (auto held = keep_crossed_line(write, *before, row, columns, queue_columns, active_restaurant_id, effects);
            !held) {
          return held;
        }
        return write.row_written();
      }
      const NoteVerdict note = judge_note_copy(*before, row, base_notes ? &*base_notes : nullptr);
      if (note == NoteVerdict::Crossed) tell_note_crossed(*before, row, effects);
      auto changed = keeps_quantity_change_of_older_copy(write, *before, row, base, replaces,
                                                         note == NoteVerdict::SentStands ? member(row, "notes") : nullptr,
                                                         columns, queue_columns, active_restaurant_id, effects);
      if (!changed) return fail(changed.error());
      if (*changed) return write.row_written();
      auto noted = keeps_note(write, *before, row, note, replaces, columns, queue_columns, active_restaurant_id, effects);
      if (!noted) return fail(noted.error());
      if (*noted) return write.row_written();
    }
    if (lines && before && is_split_remainder(*before, row, effects)) {
      // Split off whole already (its new lines landed first): nothing of it is left to write.
      if (is_deleted(*before)) return write.row_written();
      row["quantity"] = before->value("quantity", json(0));
    }
    // What the kitchen has of a line never falls, whichever copy is written.
    if (lines && (!before || replaces)) merge_kitchen_marks(before ? &*before : nullptr, row);
    if (lines && before && !replaces && !is_deleted(*before)) {
      if (auto raised = kitchen_marks_raised(*before, row)) {
        if (auto done = raise_kitchen_marks(write, *before, std::move(*raised), columns, queue_columns,
                                            active_restaurant_id, effects);
            !done) {
          return done;
        }
        return write.row_written();
      }
    }
    if (auto done = apply_row(write.db(), table, row, columns, queue_columns, active_restaurant_id, replaces); !done) {
      return done;
    }
    if (lines && !before && !is_deleted(row)) {
      const auto parent = effects.split_children.find(member(row, "order_id")->get<std::string>());
      if (parent != effects.split_children.end()) {
        if (auto taken = take_split_share(write, id, parent->second, columns, queue_columns, active_restaurant_id, effects);
            !taken) {
          return taken;
        }
      }
    }
    auto after = stored_row(write.db(), table, id);
    if (!after) return fail(after.error());
    if (*after && (!before || **after != *before)) {
      if (auto order = order_id_of(table, **after)) {
        effects.touched_orders.insert(*order);
        effects.written_orders.insert(*order);
        if (!lines) effects.settling_orders.insert(*order);
      }
      if (before) {
        if (auto order = order_id_of(table, *before)) {
          effects.touched_orders.insert(*order);
          effects.written_orders.insert(*order);
        }
      }
      write.journal().note_row(table, id, std::move(before), std::move(**after));
    }
    return write.row_written();
  });
}

// One line set to what a bill holds of it (a quantity, or removed when it holds none), on
// `onto_order` when given, with an UPDATE queue row so every terminal and the cloud follow; noted
// in the journal.
Expected<void, MeshError> set_line_to_billed(ChunkedWrite& write, const json& line, std::optional<double> billed,
                                             const core::ColumnSet& line_columns, const core::ColumnSet& queue_columns,
                                             const std::string& active_restaurant_id,
                                             const std::string* onto_order = nullptr) {
  const std::int64_t at = now_millis();
  json changes = json::object();
  if (onto_order != nullptr) changes["order_id"] = *onto_order;
  if (billed) {
    changes["quantity"] = *billed;
    changes["deleted_at"] = nullptr;
    const double printed = number_or_zero(member(line, "printed_quantity"));
    if (printed > *billed) changes["printed_quantity"] = *billed;
  } else {
    changes["deleted_at"] = at;
  }
  return write_hub_line_change(write, line, std::move(changes), "billed", at, line_columns, queue_columns,
                               active_restaurant_id);
}

// The stored rows a statement answers.
Expected<json, MeshError> stored_rows(sqlite3* db, const std::string& sql,
                                                   const std::vector<core::SqlValue>& values) {
  auto stmt = core::prepare(db, sql);
  if (!stmt) return fail(database_failure(stmt.error()));
  if (auto bound = core::bind_all(db, stmt->get(), values); !bound) return fail(database_failure(bound.error()));
  auto rows = core::collect_rows(db, stmt->get());
  if (!rows) return fail(database_failure(rows.error()));
  return std::move(*rows);
}

// A line this push made on a bill split off another comes off the same dish's one live line on that
// bill in the same write, so a push cut at any row and sent again bills the dish once: a new line
// stored is one already taken off. When the hub holds less there than the split moved (another
// terminal split the rest off first), the new line carries only what was left and its sender is
// told. A dish with no line there, or lines that cannot be told apart, is left as sent; so is a
// split of a bill that is no longer live here.
// Whether a line of a bill split off was made with that bill (a share of the split) and the bill it
// was split from holds no live line of its dish.
Expected<bool, MeshError> share_without_line(sqlite3* db, const json& share, const std::string& parent_order) {
  const json* dish = member(share, "menu_item_id");
  if (dish == nullptr || !dish->is_string()) return false;
  auto split_off = stored_row(db, "orders", order_id_of("order_items", share).value_or(std::string()));
  if (!split_off) return fail(split_off.error());
  if (!*split_off || member(**split_off, "created_at") == nullptr || member(share, "created_at") == nullptr ||
      *member(**split_off, "created_at") != *member(share, "created_at")) {
    return false;
  }
  auto from = stored_rows(db, "SELECT id FROM order_items WHERE order_id = ? AND menu_item_id = ? AND deleted_at IS NULL LIMIT 1",
                          {core::SqlValue(parent_order), core::SqlValue(dish->get<std::string>())});
  if (!from) return fail(from.error());
  return from->empty();
}

// A share split off a dish that another terminal had moved off the bill first: taken
// off the bill split off (stored removed), which is cancelled if left with nothing, and its sender told.
Expected<void, MeshError> take_share_of_gone_dish(ChunkedWrite& write, const json& share, const core::ColumnSet& line_columns,
                                                  const core::ColumnSet& queue_columns, const std::string& active_restaurant_id,
                                                  PushEffects& effects) {
  if (is_deleted(share)) return {};
  if (auto done = set_line_to_billed(write, share, std::nullopt, line_columns, queue_columns, active_restaurant_id); !done) {
    return done;
  }
  const std::string child = order_id_of("order_items", share).value_or(std::string());
  effects.touched_orders.insert(child);
  effects.written_orders.insert(child);
  effects.may_be_left_empty.insert(child);
  effects.splits_shortened.push_back({share.at("id").get<std::string>(), child});
  return {};
}

// A share of a dish the bill it was split from holds no line of: the sender's remaining line,
// later in the push, tells whether another terminal had moved it to another bill (the share then
// goes), or whether the sender added it in the same exchange (it stays).
Expected<void, MeshError> note_share_without_line(ChunkedWrite& write, const json& share, const std::string& parent_order,
                                                  const core::ColumnSet& line_columns, const core::ColumnSet& queue_columns,
                                                  const std::string& active_restaurant_id, PushEffects& effects) {
  const json* dish = member(share, "menu_item_id");
  if (dish == nullptr || !dish->is_string()) return {};
  const auto key = std::make_pair(parent_order, dish->get<std::string>());
  if (effects.dishes_gone.count(key) != 0) {
    return take_share_of_gone_dish(write, share, line_columns, queue_columns, active_restaurant_id, effects);
  }
  effects.unmatched_shares[key].push_back(share);
  if (effects.dishes_removed.count(key) != 0) {
    if (auto judged = judge_split_of_removed_dish(write, key, line_columns, queue_columns, active_restaurant_id, effects);
        !judged) {
      return fail(judged.error());
    }
  }
  return {};
}

// The shares of a dish gone from the bill they were split from: each taken off the bill split off
// (stored removed, that bill cancelled if left with nothing), and the sender told.
Expected<void, MeshError> take_shares_of_gone_dish(ChunkedWrite& write, const std::pair<std::string, std::string>& key,
                                                   const core::ColumnSet& line_columns, const core::ColumnSet& queue_columns,
                                                   const std::string& active_restaurant_id, PushEffects& effects) {
  effects.dishes_gone.insert(key);
  auto found = effects.unmatched_shares.find(key);
  if (found == effects.unmatched_shares.end()) return {};
  for (const json& share : found->second) {
    auto current = stored_row(write.db(), "order_items", share.at("id").get<std::string>());
    if (!current) return fail(current.error());
    if (!*current) continue;
    if (auto done = take_share_of_gone_dish(write, **current, line_columns, queue_columns, active_restaurant_id, effects);
        !done) {
      return done;
    }
  }
  effects.unmatched_shares.erase(found);
  return {};
}

// A split of a dish another terminal removed from the bill before the split reached the hub: once
// the shares written whole carry what the sender's remaining line is short of the removed line, the
// split was made from what was removed. The removal stands: the shares go, and the removed line
// is stamped anew (removed) so the sender takes it back. A split that took the line whole here
// (it held less than the split moved) never adds up so, and stands.
Expected<bool, MeshError> judge_split_of_removed_dish(ChunkedWrite& write, const std::pair<std::string, std::string>& key,
                                                      const core::ColumnSet& line_columns, const core::ColumnSet& queue_columns,
                                                      const std::string& active_restaurant_id, PushEffects& effects) {
  const auto removed = effects.dishes_removed.find(key);
  const auto shares = effects.unmatched_shares.find(key);
  if (removed == effects.dishes_removed.end() || shares == effects.unmatched_shares.end()) return false;
  double carried = 0;
  for (const json& share : shares->second) carried += number_or_zero(member(share, "quantity"));
  if (std::abs(carried - removed->second.split_off) > 1e-9) return false;
  const std::string line_id = removed->second.line_id;
  effects.dishes_removed.erase(removed);
  if (auto taken = take_shares_of_gone_dish(write, key, line_columns, queue_columns, active_restaurant_id, effects); !taken) {
    return fail(taken.error());
  }
  auto line = stored_row(write.db(), "order_items", line_id);
  if (!line) return fail(line.error());
  if (*line) {
    if (auto done = set_line_to_billed(write, **line, std::nullopt, line_columns, queue_columns, active_restaurant_id); !done) {
      return fail(done.error());
    }
  }
  effects.touched_orders.insert(key.first);
  effects.written_orders.insert(key.first);
  return true;
}

// A change of a dish (its quantity, its note, a move to another bill) made from what its sender
// saw, after another terminal had removed the dish from the live bill: the removal reached the hub
// first and stands. The change is not written; the removal is stamped anew so the sender takes it
// back; a bill the change moved it to, left with nothing, is cancelled; and the sender is told. A copy
// with no starting point (a terminal of the previous release) is taken by time as before.
Expected<bool, MeshError> keeps_line_removed(ChunkedWrite& write, const std::optional<json>& held, const json& pushed,
                                             const std::optional<json>& base, PushEffects& effects) {
  if (!base || !base->is_number() || is_deleted(pushed)) return false;
  const json* pushed_order = member(pushed, "order_id");
  if (!is_id_text(pushed_order)) return false;
  if (!held || !is_deleted(*held)) return false;
  const std::string id = pushed.at("id").get<std::string>();
  const std::string order = order_id_of("order_items", *held).value_or(std::string());
  const std::string sent_to = pushed_order->get<std::string>();
  // What is left on a bill split in this push is judged with the split's shares.
  if (order.empty() || (sent_to == order && effects.split_parents.count(order) != 0)) return false;
  // On a bill paid here, or paid by this push, the settle's rules judge the line.
  auto finished = order_is_finished(write.db(), order);
  if (!finished) return fail(finished.error());
  if (*finished) return false;
  OverruledChange told{sent_to, id, number_or_zero(member(pushed, "quantity")), std::string()};
  told.removed = true;
  effects.changes_overruled.push_back(std::move(told));
  effects.touched_orders.insert(order);
  effects.written_orders.insert(order);
  if (sent_to != order) {
    effects.may_be_left_empty.insert(sent_to);
    effects.touched_orders.insert(sent_to);
    effects.written_orders.insert(sent_to);
  }
  if (auto stamped = restamp_line(write, *held); !stamped) return fail(stamped.error());
  return true;
}

// The sender's remaining line of a dish on a bill it split in this push, which the hub holds on
// another bill: another terminal moved the dish first, and that stands. The
// held line is stamped anew so the sender takes it back, and the shares split off it go. Held
// removed on the bill split, it may be another terminal's removal: judged with the shares.
Expected<bool, MeshError> keeps_dish_gone_from_split_bill(ChunkedWrite& write, const json& held, const json& pushed,
                                                          const core::ColumnSet& line_columns, const core::ColumnSet& queue_columns,
                                                          const std::string& active_restaurant_id, PushEffects& effects) {
  if (is_deleted(pushed)) return false;
  const json* order = member(pushed, "order_id");
  const json* held_order = member(held, "order_id");
  const json* dish = member(held, "menu_item_id");
  if (!is_id_text(order) || held_order == nullptr || dish == nullptr || !dish->is_string()) return false;
  const std::string parent = order->get<std::string>();
  if (effects.split_parents.count(parent) == 0) return false;
  if (is_deleted(held) && *held_order != *order) return false;
  if (!is_deleted(held) && *held_order == *order) return false;
  // A bill the push settles is judged by what its settle billed.
  auto finished = order_is_finished(write.db(), parent);
  if (!finished) return fail(finished.error());
  if (*finished) return false;
  const auto key = std::make_pair(parent, dish->get<std::string>());
  // Removed on the bill split: by another terminal, or by this push's own split taking it whole.
  // The shares tell which (judge_split_of_removed_dish), now or as they come.
  if (is_deleted(held)) {
    const double split_off = number_or_zero(member(held, "quantity")) - number_or_zero(member(pushed, "quantity"));
    if (split_off <= 1e-9) return false;
    effects.dishes_removed[key] = {held.at("id").get<std::string>(), split_off};
    auto judged = judge_split_of_removed_dish(write, key, line_columns, queue_columns, active_restaurant_id, effects);
    if (!judged) return fail(judged.error());
    // Not judged yet, the removed line keeps what was removed: its quantity is what the shares are
    // judged against, and a remaining line is never written onto a removed one.
    return true;
  }
  if (auto taken = take_shares_of_gone_dish(write, key, line_columns, queue_columns, active_restaurant_id, effects); !taken) {
    return fail(taken.error());
  }
  if (auto stamped = restamp_line(write, held); !stamped) return fail(stamped.error());
  return true;
}

Expected<void, MeshError> take_split_share(ChunkedWrite& write, const std::string& share_id, const std::string& parent_order,
                                           const core::ColumnSet& line_columns, const core::ColumnSet& queue_columns,
                                           const std::string& active_restaurant_id, PushEffects& effects) {
  // A split of a bill paid here is not a split at all: the paid bill keeps its lines (keeps_paid_line).
  auto parent = stored_row(write.db(), "orders", parent_order);
  if (!parent) return fail(parent.error());
  if (!*parent || is_deleted(**parent) || !is_live_status(status_of(**parent))) return {};
  auto share = stored_row(write.db(), "order_items", share_id);
  if (!share) return fail(share.error());
  if (!*share || is_deleted(**share)) return {};
  // A split makes the bill and its lines at one moment; a dish added to that bill later was never
  // on the bill it was split from.
  auto split_off = stored_row(write.db(), "orders", order_id_of("order_items", **share).value_or(std::string()));
  if (!split_off) return fail(split_off.error());
  if (!*split_off || member(**split_off, "created_at") == nullptr || member(**share, "created_at") == nullptr ||
      *member(**split_off, "created_at") != *member(**share, "created_at")) {
    return {};
  }
  const json* dish = member(**share, "menu_item_id");
  if (dish == nullptr || !dish->is_string()) return {};
  auto from = stored_rows(write.db(), "SELECT * FROM order_items WHERE order_id = ? AND menu_item_id = ? AND deleted_at IS NULL",
                          {core::SqlValue(parent_order), core::SqlValue(dish->get<std::string>())});
  if (!from) return fail(from.error());
  if (from->empty()) return note_share_without_line(write, **share, parent_order, line_columns, queue_columns, active_restaurant_id, effects);
  if (from->size() != 1) return {};
  const json& line = from->front();
  const double held = number_or_zero(member(line, "quantity"));
  const double moved = number_or_zero(member(**share, "quantity"));
  const double taken = std::clamp(moved, 0.0, std::max(held, 0.0));
  std::optional<double> left;
  if (held - taken > 1e-9) left = held - taken;
  if (auto done = set_line_to_billed(write, line, left, line_columns, queue_columns, active_restaurant_id); !done) {
    return done;
  }
  effects.touched_orders.insert(parent_order);
  effects.written_orders.insert(parent_order);
  if (moved - taken <= 1e-9) return {};
  const std::string child = order_id_of("order_items", **share).value_or(std::string());
  std::optional<double> carried;
  if (taken > 1e-9) carried = taken;
  if (auto done = set_line_to_billed(write, **share, carried, line_columns, queue_columns, active_restaurant_id);
      !done) {
    return done;
  }
  effects.touched_orders.insert(child);
  effects.written_orders.insert(child);
  effects.may_be_left_empty.insert(child);
  effects.splits_shortened.push_back({share_id, child});
  return {};
}

// A dish a paid bill keeps, `quantity` of it, taken off the live bills split off that bill: a
// split the settle never saw would otherwise bill it a second time. Newest lines first.
Expected<void, MeshError> take_back_split_shares(ChunkedWrite& write, const std::string& paid_order, const std::string& dish,
                                                 double quantity, const core::ColumnSet& line_columns,
                                                 const core::ColumnSet& queue_columns,
                                                 const std::string& active_restaurant_id, PushEffects& effects) {
  auto shares = stored_rows(write.db(),
                            "SELECT i.* FROM order_items i JOIN orders o ON o.id = i.order_id "
                            "WHERE o.parent_order_id = ? AND o.restaurant_id = i.restaurant_id AND o.deleted_at IS NULL "
                            "AND o.status IN ('ACTIVE', 'BILLED', 'ON_HOLD', 'PENDING_ACCEPTANCE') "
                            "AND i.menu_item_id = ? AND i.deleted_at IS NULL ORDER BY i.rowid DESC",
                            {core::SqlValue(paid_order), core::SqlValue(dish)});
  if (!shares) return fail(shares.error());
  for (const json& share : *shares) {
    if (quantity <= 0) break;
    const double held = number_or_zero(member(share, "quantity"));
    const double taken = std::min(held, quantity);
    quantity -= taken;
    std::optional<double> left;
    if (held > taken) left.emplace(held - taken);
    if (auto done = set_line_to_billed(write, share, left, line_columns, queue_columns, active_restaurant_id); !done) {
      return done;
    }
    const std::string order = share.at("order_id").get<std::string>();
    effects.touched_orders.insert(order);
    effects.written_orders.insert(order);
    effects.may_be_left_empty.insert(order);
    if (auto done = write.row_written(); !done) return done;
  }
  return {};
}

// An id made from others, within the 100 bytes an id may hold.
std::string derived_id(const std::string& prefix, const std::string& from) {
  std::string id = prefix + from;
  if (id.size() <= kMaxIdBytes) return id;
  char hashed[17];
  std::snprintf(hashed, sizeof hashed, "%016zx", std::hash<std::string>{}(from));
  return prefix + hashed;
}

// The id of the line a settle's bill holds of a dish that another settle had paid already on the
// bill it was moved to: made from the order and that line's id, so terminals find the twin.
std::string paid_twice_copy_id(const std::string& order_id, const std::string& line_id) {
  return derived_id(order_id + "_twice_", line_id);
}

// A billed line held on a bill another settle paid (the hub's cashier moved the dish there and
// collected for it) stays there; the bill of this settle gets a copy of it at the quantity billed,
// so each bill holds what its cashier collected. Both payments stay on record and every terminal
// tells the two cashiers who took them. Counted as sent to the kitchen, which has it already.
Expected<void, MeshError> store_paid_twice_copy(ChunkedWrite& write, const json& line, const std::string& order_id,
                                                double quantity, const core::ColumnSet& line_columns,
                                                const core::ColumnSet& queue_columns,
                                                const std::string& active_restaurant_id) {
  const std::string id = paid_twice_copy_id(order_id, line.at("id").get<std::string>());
  auto held = stored_row(write.db(), "order_items", id);
  if (!held) return fail(held.error());
  if (*held) return {};
  const std::int64_t at = now_millis();
  json copy = json::object();
  for (const char* column : {"restaurant_id", "menu_item_id", "name", "price", "notes", "kot_status"}) {
    if (const json* value = member(line, column); value != nullptr && line_columns.count(column) != 0) copy[column] = *value;
  }
  copy.update({{"id", id}, {"order_id", order_id}, {"quantity", quantity}, {"printed_quantity", quantity},
               {"kot_printed", 1}, {"created_at", at}, {"updated_at", at}});
  return insert_hub_line(write, std::move(copy), "twice", at, line_columns, queue_columns, active_restaurant_id);
}

// The orders this push settled keep the lines their terminal collected. The sender's own copies
// of them came with the push and stand as sent (a refund by its own Edit Bill after the settle
// included). Of the lines it did not send, each billed one is held at the quantity billed: a
// change made here meanwhile that the settle never saw (a lower quantity, a removal, a move or
// split to another bill) is set back, its share on a bill split off taken back, and the hub's
// cashier told; a line the hub holds beyond what was billed (its own terminal added a dish, or
// raised a quantity, before the settle arrived) is taken off the paid bill and noted, with the
// quantity and the part of it the kitchen already had, for the hub's own page to bill on a new
// order. Lines of another restaurant are never touched.
Expected<void, MeshError> hold_settled_orders_to_billed_lines(ChunkedWrite& write, PushEffects& effects,
                                                              const core::ColumnSet& line_columns,
                                                              const core::ColumnSet& queue_columns,
                                                              const std::string& active_restaurant_id) {
  for (const auto& [order_id, billed] : effects.settled_orders) {
    auto order = stored_row(write.db(), "orders", order_id);
    if (!order) return fail(order.error());
    if (!*order) continue;
    const std::string restaurant = restaurant_of(**order, active_restaurant_id);
    const std::set<std::string>& sent = effects.sender_lines[order_id];
    auto held = stored_rows(write.db(), "SELECT * FROM order_items WHERE order_id = ? AND restaurant_id = ? ORDER BY rowid",
                            {core::SqlValue(order_id), core::SqlValue(restaurant)});
    if (!held) return fail(held.error());
    std::set<std::string> on_bill;
    std::set<std::string> paid_twice_copies;
    for (const auto& [id, quantity] : billed) paid_twice_copies.insert(paid_twice_copy_id(order_id, id));
    for (const json& line : *held) {
      const std::string id = line.at("id").get<std::string>();
      on_bill.insert(id);
      if (sent.count(id) != 0 || paid_twice_copies.count(id) != 0) continue;
      const auto found = billed.find(id);
      const double quantity = is_deleted(line) ? 0.0 : number_or_zero(member(line, "quantity"));
      const double printed = number_or_zero(member(line, "printed_quantity"));
      std::optional<double> keep;
      if (found != billed.end()) {
        keep = found->second;
        if (!is_deleted(line) && quantity == found->second) continue;
        if (quantity > found->second) {
          effects.hub_unbilled_lines.push_back({id, order_id, quantity - found->second,
                                                std::clamp(printed - found->second, 0.0, quantity - found->second),
                                                restaurant, {}});
        } else {
          effects.lines_restored.push_back({id, order_id, changed_at_of(line)});
          if (const json* dish = member(line, "menu_item_id"); dish != nullptr && dish->is_string()) {
            effects.kept_on_paid_bills[order_id][dish->get<std::string>()] += found->second - quantity;
          }
        }
      } else {
        if (is_deleted(line)) continue;
        effects.hub_unbilled_lines.push_back({id, order_id, quantity, std::min(printed, quantity), restaurant, {}});
      }
      if (auto done = set_line_to_billed(write, line, keep, line_columns, queue_columns, active_restaurant_id); !done) {
        return done;
      }
      if (auto done = write.row_written(); !done) return done;
    }
    // A billed line the hub's cashier moved to another bill comes back to the one it was paid on.
    // Such lines are read in one statement, so billed lines the hub never had cost no lookup each.
    json elsewhere_ids = json::array();
    for (const auto& [id, quantity] : billed) {
      if (on_bill.count(id) == 0 && sent.count(id) == 0) elsewhere_ids.push_back(id);
    }
    std::map<std::string, std::optional<json>> elsewhere;
    if (!elsewhere_ids.empty()) {
      auto found = stored_rows(write.db(), "SELECT * FROM order_items WHERE id IN (SELECT value FROM json_each(?))",
                               {core::SqlValue(elsewhere_ids.dump())});
      if (!found) return fail(found.error());
      for (json& row : *found) elsewhere.emplace(row.at("id").get<std::string>(), std::move(row));
    }
    for (const auto& [id, quantity] : billed) {
      const auto held_elsewhere = elsewhere.find(id);
      if (held_elsewhere == elsewhere.end()) continue;
      auto* line = &held_elsewhere->second;
      if (restaurant_of(**line, active_restaurant_id) != restaurant) continue;
      const double moved = is_deleted(**line) ? 0.0 : number_or_zero(member(**line, "quantity"));
      const std::string from = member(**line, "order_id") != nullptr ? (**line)["order_id"].get<std::string>() : "";
      // Never off a bill another settle paid: that payment stands as well.
      if (!is_deleted(**line)) {
        auto paid_elsewhere = stored_row(write.db(), "orders", from);
        if (!paid_elsewhere) return fail(paid_elsewhere.error());
        if (*paid_elsewhere && !is_deleted(**paid_elsewhere) && status_of(**paid_elsewhere) == "PAID") {
          if (auto done = store_paid_twice_copy(write, **line, order_id, quantity, line_columns, queue_columns,
                                                active_restaurant_id);
              !done) {
            return done;
          }
          effects.written_orders.insert(order_id);
          effects.written_orders.insert(from);
          if (auto done = write.row_written(); !done) return done;
          continue;
        }
      }
      effects.touched_orders.insert(from);
      effects.written_orders.insert(from);
      effects.may_be_left_empty.insert(from);
      effects.lines_restored.push_back({id, order_id, changed_at_of(**line)});
      if (moved < quantity) {
        if (const json* dish = member(**line, "menu_item_id"); dish != nullptr && dish->is_string()) {
          effects.kept_on_paid_bills[order_id][dish->get<std::string>()] += quantity - moved;
        }
      }
      if (auto done = set_line_to_billed(write, **line, quantity, line_columns, queue_columns, active_restaurant_id,
                                         &order_id);
          !done) {
        return done;
      }
      if (auto done = write.row_written(); !done) return done;
    }
  }
  return {};
}

// The live copies on `merged_into` a merge made of the lines of `paid_order`, found by the ids the
// merge gave them, derived again from the paid order's lines: a hashed id (a bill merged twice)
// cannot be read back to its line, but the line still derives it.
Expected<json, MeshError> merged_copies_of(sqlite3* db, const std::string& paid_order, const std::string& merged_into) {
  auto lines = stored_rows(db, "SELECT id, restaurant_id FROM order_items WHERE order_id = ?", {core::SqlValue(paid_order)});
  if (!lines) return fail(lines.error());
  json copy_ids = json::array();
  for (const json& line : *lines) {
    const json* id = member(line, "id");
    if (id == nullptr || !id->is_string()) continue;
    copy_ids.push_back(
        json::array({merged_line_id(merged_into, id->get_ref<const std::string&>()), line.value("restaurant_id", json(""))}));
  }
  if (copy_ids.empty()) return json::array();
  return stored_rows(db,
                     "SELECT c.* FROM order_items c WHERE c.order_id = ?1 AND c.deleted_at IS NULL AND EXISTS "
                     "(SELECT 1 FROM json_each(?2) m WHERE json_extract(m.value, '$[0]') = c.id "
                     "AND json_extract(m.value, '$[1]') = c.restaurant_id) ORDER BY c.rowid",
                     {core::SqlValue(merged_into), core::SqlValue(copy_ids.dump())});
}

// A payment that beat a merge: the copies of the paid order's dishes come off the live bill it had
// been merged into, so no dish is billed twice; that bill is totalled again, or cancelled when it
// is left with nothing.
Expected<void, MeshError> take_merged_copies_off(ChunkedWrite& write, PushEffects& effects, const PushColumns& columns,
                                                 const std::string& active_restaurant_id) {
  for (const auto& [paid_order, merged_into] : effects.merges_overruled) {
    auto into = stored_row(write.db(), "orders", merged_into);
    if (!into) return fail(into.error());
    if (!*into || is_deleted(**into) || !is_live_status(status_of(**into))) continue;
    auto copies = merged_copies_of(write.db(), paid_order, merged_into);
    if (!copies) return fail(copies.error());
    for (const json& copy : *copies) {
      if (auto done = set_line_to_billed(write, copy, std::nullopt, columns.order_items, columns.sync_queue,
                                         active_restaurant_id);
          !done) {
        return done;
      }
      if (auto done = write.row_written(); !done) return done;
    }
    if (copies->empty()) continue;
    effects.touched_orders.insert(merged_into);
    effects.written_orders.insert(merged_into);
    effects.may_be_left_empty.insert(merged_into);
  }
  return {};
}

// What the paid bills kept of the dishes a change meant to take off them is taken off the live
// bills split off them; then a live order a pushed change or a split share meant to fill, left
// with no line, is cancelled (with its figures at nought) rather than stay a live bill with nothing
// on it that a cashier could collect.
Expected<void, MeshError> settle_split_shares(ChunkedWrite& write, PushEffects& effects, const PushColumns& columns,
                                              const std::string& active_restaurant_id) {
  const core::ColumnSet& line_columns = columns.order_items;
  const core::ColumnSet& queue_columns = columns.sync_queue;
  for (const auto& [paid_order, dishes] : effects.kept_on_paid_bills) {
    for (const auto& [dish, quantity] : dishes) {
      if (auto done = take_back_split_shares(write, paid_order, dish, quantity, line_columns, queue_columns,
                                             active_restaurant_id, effects);
          !done) {
        return done;
      }
    }
  }
  for (const std::string& id : effects.may_be_left_empty) {
    auto order = stored_row(write.db(), "orders", id);
    if (!order) return fail(order.error());
    if (!*order || is_deleted(**order) || !is_live_status(status_of(**order))) continue;
    // A bill another restaurant owns is never cancelled by this push, whatever its rows named.
    if (effects.pushing_restaurants.count(restaurant_of(**order, active_restaurant_id)) == 0) continue;
    auto left = stored_rows(write.db(), "SELECT id FROM order_items WHERE order_id = ? AND deleted_at IS NULL LIMIT 1",
                            {core::SqlValue(id)});
    if (!left) return fail(left.error());
    if (!left->empty()) continue;
    const std::int64_t at = now_millis();
    const json changes = {{"status", "CANCELLED"}, {"subtotal", 0}, {"gst_amount", 0}, {"discount_amount", 0},
                          {"total_amount", 0},     {"updated_at", at}};
    if (auto written = core::build_update_sql(write.db(), "orders", json(id), changes, columns.orders); !written) {
      return fail(database_failure(written.error()));
    }
    if (auto queued = queue_hub_change(write.db(), queue_columns, "orders", id, "UPDATE", "emptied", changes,
                                       restaurant_of(**order, active_restaurant_id), at);
        !queued) {
      return queued;
    }
    auto after = stored_row(write.db(), "orders", id);
    if (!after) return fail(after.error());
    if (*after) write.journal().note_row("orders", id, std::move(**order), std::move(**after));
    effects.written_orders.insert(id);
    effects.touched_orders.erase(id);
  }
  return {};
}


// Writes a row of the hub's own making with its CREATE queue row, unless the row is there already
// (made by an earlier attempt of the same push), noting it in the journal.
Expected<void, MeshError> write_made_row(ChunkedWrite& write, const char* table, json row, const core::ColumnSet& columns,
                                         const core::ColumnSet& queue_columns, const std::string& active_restaurant_id) {
  const std::string id = row.at("id").get<std::string>();
  auto existing = stored_row(write.db(), table, id);
  if (!existing) return fail(existing.error());
  if (*existing) return {};
  if (auto done = apply_row(write.db(), table, row, columns, queue_columns, active_restaurant_id, false); !done) {
    return done;
  }
  auto after = stored_row(write.db(), table, id);
  if (!after) return fail(after.error());
  if (*after) write.journal().note_row(table, id, std::nullopt, std::move(**after));
  return write.row_written();
}

// Each second settle of an order already paid here by another settle is kept as an order of its
// own: the pushed copy's figures and payment, with copies of the lines it billed, marked as the
// duplicate of the first. Both payments stay on record (the day's takings equal the drawers), the
// first settle's bill is stamped anew so every terminal holds it, and no dish either settle
// collected is billed again. Each piece is made only when missing, so a push cut short and sent
// again ends with the whole record, and never two.
Expected<void, MeshError> record_second_settles(ChunkedWrite& write, PushEffects& effects, const PushColumns& columns,
                                                const std::string& active_restaurant_id) {
  for (auto& [order_id, settle] : effects.duplicate_settles) {
    auto first = stored_row(write.db(), "orders", order_id);
    if (!first) return fail(first.error());
    if (!*first) continue;
    const std::string restaurant = restaurant_of(**first, active_restaurant_id);
    // The lines it billed as this push brought them, else as the hub holds them on this order. A
    // settle of the previous release names none: it billed the order's lines as its terminal held them.
    std::map<std::string, json> sources = settle.pushed_lines;
    auto held_lines = stored_rows(write.db(),
                                  "SELECT * FROM order_items WHERE order_id = ? AND restaurant_id = ? AND deleted_at IS NULL",
                                  {core::SqlValue(order_id), core::SqlValue(restaurant)});
    if (!held_lines) return fail(held_lines.error());
    for (json& line : *held_lines) {
      const std::string line_id = line.at("id").get<std::string>();
      if (sources.count(line_id) == 0 && (settle.billed.empty() || settle.billed.count(line_id) != 0)) {
        sources[line_id] = std::move(line);
      }
    }
    BilledLines billed = settle.billed;
    if (billed.empty()) {
      for (const auto& [line_id, line] : sources) billed[line_id] = number_or_zero(member(line, "quantity"));
    }
    // A line the sender sent is on the record as the sender holds it now: a refund by its own Edit
    // Bill after the settle lowers or removes it.
    for (const auto& [line_id, line] : settle.pushed_lines) {
      if (billed.count(line_id) == 0 && !settle.billed.empty()) continue;
      if (is_deleted(line) || member(line, "name") == nullptr) {
        billed.erase(line_id);
      } else {
        billed[line_id] = number_or_zero(member(line, "quantity"));
      }
    }

    const std::int64_t at = now_millis();
    // One record per payment: its settle, or for a settle without an id the time its copy was made.
    std::string settle_key = settle_id_of(settle.order);
    if (settle_key.empty()) settle_key = "t" + dump_json(settle.order.value("updated_at", json(0)));
    const std::string record_id = derived_id("dup_", order_id + "_" + settle_key);
    json record = settle.order;
    for (const char* dropped : {"settleId", "tableId", "updatedAt", "parentOrderId", "duplicateOf", "serverId"}) {
      record.erase(dropped);
    }
    record["id"] = record_id;
    // The record is a row of its own at the cloud too: the first order's cloud id would make a pull
    // write that order over it.
    record["server_id"] = record_id;
    record["duplicate_of"] = order_id;
    record["table_id"] = nullptr;
    record["updated_at"] = at;
    if (auto done = write_made_row(write, "orders", std::move(record), columns.orders, columns.sync_queue,
                                   active_restaurant_id);
        !done) {
      return done;
    }
    for (const auto& [line_id, quantity] : billed) {
      if (sources.count(line_id) == 0) continue;
      json line = sources.at(line_id);
      for (const char* dropped : {"orderId", "updatedAt", "deletedAt", "printedQuantity", "kotPrinted", "serverId"}) {
        line.erase(dropped);
      }
      line["id"] = derived_id(record_id + "_", line_id);
      line["server_id"] = line["id"];
      line["order_id"] = record_id;
      line["quantity"] = quantity;
      line["printed_quantity"] = quantity;
      line["kot_printed"] = 1;
      line["deleted_at"] = nullptr;
      line["updated_at"] = at;
      if (auto done = write_made_row(write, "order_items", std::move(line), columns.order_items, columns.sync_queue,
                                     active_restaurant_id);
          !done) {
        return done;
      }
    }

    // Stamped at every push of the second settle: the terminal that sent it takes the first back.
    auto current = stored_row(write.db(), "orders", order_id);
    if (!current) return fail(current.error());
    if (*current) {
      if (auto stamped = restamp_order(write, **current); !stamped) return stamped;
    }
    effects.written_orders.insert(order_id);
    effects.written_orders.insert(record_id);
    effects.paid_twice.push_back({order_id, record_id});
  }
  return {};
}

// The hub's own lines left off the bills this push settled, noted for its page to bill. Written
// last, in the chunk that commits the push, so a page never bills lines of a push that is then
// taken back.
Expected<void, MeshError> note_hub_unbilled_lines(ChunkedWrite& write, const std::vector<UnbilledLine>& lines) {
  const std::int64_t at = now_millis();
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const UnbilledLine& line = lines[index];
    const std::string id = line.notice_key.empty()
                               ? "ubl_" + line.id + "_" + std::to_string(at) + "_" + std::to_string(index)
                               : derived_id("ubl_", line.notice_key);
    auto written = run_sql(write.db(),
                           "INSERT OR IGNORE INTO unbilled_line_notices (id, restaurant_id, line_id, order_id, quantity, "
                           "printed_quantity, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                           {core::SqlValue(id), core::SqlValue(line.restaurant_id), core::SqlValue(line.id),
                            core::SqlValue(line.order_id), core::SqlValue(line.quantity),
                            core::SqlValue(line.printed_quantity), core::SqlValue(at)});
    if (!written) return fail(database_failure(written.error()));
  }
  return {};
}

// Each live order whose row or lines the push wrote is totalled again from its lines, noted in the
// journal; run in each chunk before it commits, so no committed chunk leaves a live order's figures
// apart from its lines.
Expected<void, MeshError> total_touched_orders(ChunkedWrite& write, const std::set<std::string>& order_ids,
                                               const core::ColumnSet& queue_columns,
                                               const std::string& active_restaurant_id) {
  for (const std::string& id : order_ids) {
    auto before = stored_row(write.db(), "orders", id);
    if (!before) return fail(before.error());
    auto written = recompute_live_order_totals(write.db(), id, queue_columns, active_restaurant_id);
    if (!written) return fail(written.error());
    if (!*written) continue;
    auto after = stored_row(write.db(), "orders", id);
    if (!after) return fail(after.error());
    if (*after) write.journal().note_row("orders", id, std::move(*before), std::move(**after));
  }
  return {};
}

// A rule that meets a value of a type it does not expect throws. The push then fails as a call,
// and the connection's lock is given back as after any failure: unwound by the exception, it
// would stay poisoned and refuse every later call of the page and every peer until a restart.
// A value the push carried is what no honest terminal sends (400); anything else is the hub's (500).
Expected<void, MeshError> without_exceptions(const std::function<Expected<void, MeshError>()>& step) {
  try {
    return step();
  } catch (const nlohmann::json::exception& error) {
    return fail(MeshError{400, std::string("Push holds a value of a type the hub cannot take (") + error.what() + ")"});
  } catch (const std::exception& error) {
    return fail(MeshError{500, std::string("Hub could not apply the push: ") + error.what()});
  }
}

// The first refusal among the rows of one member, in array order.
struct RowChecks {
  bool (*schema)(const json&);
  MeshError schema_refusal;
  MeshError guard_refusal;
  std::optional<MeshError> first_refusal;
  // A member the schema lets through that no honest terminal sends, refused with its own reason.
  std::optional<std::string> (*malformed_member)(const json&) = nullptr;

  void check(const json& row, const std::string& active_restaurant_id) {
    if (first_refusal) return;
    if (!schema(row)) {
      first_refusal = schema_refusal;
    } else if (auto reason = malformed_member ? malformed_member(row) : std::nullopt) {
      first_refusal = MeshError{400, std::move(*reason)};
    } else if (!passes_restaurant_guard(row, active_restaurant_id)) {
      first_refusal = guard_refusal;
    }
  }
};

}  // namespace

bool validate_push_order(const json& value) {
  if (!value.is_object()) return false;
  const json* status = member(value, "status");
  return is_id_text(member(value, "id")) && is_absent_null_or_number(member(value, "total_amount")) &&
         is_absent_null_or_number(member(value, "subtotal")) &&
         (status == nullptr || status->is_null() || status->is_string()) && is_billed_lines(member(value, "billed_lines"));
}

bool validate_push_order_item(const json& value) {
  if (!value.is_object()) return false;
  return is_id_text(member(value, "id")) && is_id_text(member(value, "order_id")) &&
         is_absent_null_or_number(member(value, "price")) && is_absent_null_or_number(member(value, "quantity"));
}

bool passes_restaurant_guard(const json& row, std::string_view active_restaurant_id) {
  if (active_restaurant_id.empty()) return true;
  for (const char* spelling : kRestaurantSpellings) {
    const json* value = member(row, spelling);
    if (is_non_empty_text(value) && value->get_ref<const std::string&>() != active_restaurant_id) return false;
  }
  return true;
}

Expected<PushOutcome, MeshError> apply_push_rows(core::Database& database, const PushRowFeed& orders,
                                                 const std::string& active_restaurant_id,
                                                 const PushRowFeed& order_items,
                                                 std::chrono::milliseconds open_transaction_wait,
                                                 bool sender_bills_unbilled) {
  ChunkedWrite write(database, open_transaction_wait);
  PushEffects effects;
  effects.sender_bills_unbilled = sender_bills_unbilled;
  const auto apply = [&]() -> Expected<void, MeshError> {
    if (auto opened = write.open(); !opened) return opened;
    auto columns = read_push_columns(write.db());
    if (!columns) return fail(columns.error());
    auto not_null_orders = not_null_columns(write.db(), "orders");
    if (!not_null_orders) return fail(not_null_orders.error());
    auto not_null_items = not_null_columns(write.db(), "order_items");
    if (!not_null_items) return fail(not_null_items.error());
    effects.not_null_orders = std::move(*not_null_orders);
    effects.not_null_items = std::move(*not_null_items);
    write.before_each_commit([&]() -> Expected<void, MeshError> {
      auto totalled = total_touched_orders(write, effects.touched_orders, columns->sync_queue, active_restaurant_id);
      effects.touched_orders.clear();
      return totalled;
    });
    if (auto done = apply_table(write, "orders", orders, columns->orders, columns->sync_queue, active_restaurant_id,
                                effects);
        !done) {
      return done;
    }
    if (auto done = apply_table(write, "order_items", order_items, columns->order_items, columns->sync_queue,
                                active_restaurant_id, effects);
        !done) {
      return done;
    }
    if (auto done = record_second_settles(write, effects, *columns, active_restaurant_id); !done) return done;
    if (auto done = hold_settled_orders_to_billed_lines(write, effects, columns->order_items, columns->sync_queue,
                                                        active_restaurant_id);
        !done) {
      return done;
    }
    if (auto done = take_merged_copies_off(write, effects, *columns, active_restaurant_id); !done) return done;
    if (auto done = settle_split_shares(write, effects, *columns, active_restaurant_id); !done) return done;
    if (auto done = note_hub_unbilled_lines(write, effects.hub_unbilled_lines); !done) return done;
    return write.commit();
  };
  auto applied = without_exceptions(apply);
  // All or nothing to the peer: what earlier chunks committed goes again.
  if (!applied) {
    write.abandon();
    return fail(applied.error());
  }
  return PushOutcome{std::move(effects.unbilled_lines),
                     std::move(effects.hub_unbilled_lines),
                     std::move(effects.paid_twice),
                     std::move(effects.kept_paid_lines),
                     std::move(effects.paid_orders_kept),
                     std::move(effects.cancels_overruled),
                     std::move(effects.hand_backs_refused),
                     std::move(effects.paid_moves_kept),
                     std::move(effects.lines_restored),
                     std::move(effects.splits_shortened),
                     std::move(effects.changes_overruled),
                     std::move(effects.moves_overruled),
                     std::move(effects.merges_refused),
                     std::move(effects.line_moves_refused),
                     std::move(effects.bill_edits_refused),
                     {effects.written_orders.begin(), effects.written_orders.end()},
                     std::move(effects.columns_overruled)};
}

Expected<PushOutcome, MeshError> apply_push_payload(core::Database& database, PushRows orders,
                                             const std::string& active_restaurant_id, PushRows order_items,
                                             std::chrono::milliseconds open_transaction_wait,
                                             bool sender_bills_unbilled) {
  return apply_push_rows(database, feed_of(orders), active_restaurant_id, feed_of(order_items),
                         open_transaction_wait, sender_bills_unbilled);
}

MeshReply handle_mesh_push(core::Database& database, PoisonMutex<std::string>& active_restaurant_id,
                           std::string body, net::EventEmitter* events, bool sender_bills_unbilled) {
  const std::string active = read_active_restaurant(active_restaurant_id);
  // A row is copied and compared recursively: one nested deeper than any record is refused unread.
  if (!json_nesting_within(body, kMaxPushBodyDepth)) return mesh_error_reply(400, kTooDeepPushText);

  // First walk: every row is checked, none is kept.
  RowChecks order_checks{validate_push_order, {400, kInvalidOrderText}, {403, kForeignOrderText}, {}, malformed_order};
  RowChecks item_checks{validate_push_order_item, {400, kInvalidItemText}, {403, kForeignItemText}, {}, malformed_item};
  auto shape = walk_push_body(body, [&](PushMember member, const json& row) {
    (member == PushMember::Orders ? order_checks : item_checks).check(row, active);
  });
  // What the peer sent is not a push body: it is told what was wrong.
  if (!shape) return mesh_error_reply(400, shape.error());

  // The arrays before any row, and every order before the first item.
  if (shape->orders == MemberShape::Other) return mesh_error_reply(400, kMalformedOrdersText);
  if (shape->order_items == MemberShape::Other) return mesh_error_reply(400, kMalformedItemsText);
  if (order_checks.first_refusal) return mesh_error_reply(*order_checks.first_refusal);
  if (item_checks.first_refusal) return mesh_error_reply(*item_checks.first_refusal);

  // Then the rows are read again, one table at a time, and written as they come.
  auto applied = apply_push_rows(database, feed_of(body, PushMember::Orders), active,
                                 feed_of(body, PushMember::OrderItems), kOpenTransactionWait, sender_bills_unbilled);
  if (!applied) return mesh_error_reply(applied.error());
  json answer = {{"success", true}, {"exchange", kMeshExchangeVersion}};
  if (!applied->unbilled_lines.empty()) {
    json& unbilled = answer["unbilledLines"] = json::array();
    for (const UnbilledLine& line : applied->unbilled_lines) {
      unbilled.push_back({{"id", line.id}, {"order_id", line.order_id}, {"quantity", line.quantity}});
    }
  }
  if (!applied->paid_twice.empty()) {
    json& twice = answer["paidTwice"] = json::array();
    for (const PaidTwice& order : applied->paid_twice) {
      twice.push_back({{"order_id", order.order_id}, {"duplicate_id", order.duplicate_id}});
    }
    if (events != nullptr) events->emit(kHubPaidTwiceEvent, {{"orders", twice}});
  }
  if (!applied->kept_paid_lines.empty()) {
    json& kept = answer["paidLinesKept"] = json::array();
    for (const KeptPaidLine& line : applied->kept_paid_lines) kept.push_back({{"id", line.id}, {"order_id", line.order_id}});
  }
  if (!applied->paid_orders_kept.empty()) {
    json& kept = answer["paidOrdersKept"] = json::array();
    for (const std::string& id : applied->paid_orders_kept) kept.push_back({{"order_id", id}});
  }
  if (!applied->paid_moves_kept.empty()) {
    json& kept = answer["paidMovesKept"] = json::array();
    for (const std::string& id : applied->paid_moves_kept) kept.push_back({{"order_id", id}});
  }
  if (!applied->splits_shortened.empty()) {
    json& shortened = answer["splitsShortened"] = json::array();
    for (const KeptPaidLine& line : applied->splits_shortened) shortened.push_back({{"id", line.id}, {"order_id", line.order_id}});
  }
  if (!applied->changes_overruled.empty()) {
    json& lines = answer["lineChangesOverruled"] = json::array();
    json& discounts = answer["discountsOverruled"] = json::array();
    for (const OverruledChange& change : applied->changes_overruled) {
      if (change.line_id.empty()) {
        discounts.push_back({{"order_id", change.order_id}, {"discount_amount", change.sent}});
      } else {
        json& line = lines.emplace_back(json{{"id", change.line_id}, {"order_id", change.order_id}, {"quantity", change.sent}});
        if (!change.moved_to.empty()) line["moved_to"] = change.moved_to;
        if (change.removed) line["removed"] = true;
        if (change.note_crossed) line["notes"] = change.sent_note;
      }
    }
    if (lines.empty()) answer.erase("lineChangesOverruled");
    if (discounts.empty()) answer.erase("discountsOverruled");
  }
  if (!applied->moves_overruled.empty()) {
    json& moves = answer["movesOverruled"] = json::array();
    for (const OverruledMove& move : applied->moves_overruled) moves.push_back({{"order_id", move.order_id}, {"table_name", move.table_name}});
  }
  if (!applied->merges_refused.empty()) {
    json& merges = answer["mergesRefused"] = json::array();
    for (const RefusedMerge& merge : applied->merges_refused) {
      merges.push_back({{"order_id", merge.order_id}, {"into", merge.into}, {"sent_into", merge.sent_into}});
    }
  }
  if (!applied->line_moves_refused.empty()) {
    json& moves = answer["lineMovesRefused"] = json::array();
    for (const RefusedLineMove& move : applied->line_moves_refused) {
      moves.push_back({{"id", move.line_id}, {"from", move.from}, {"order_id", move.on}, {"sent_to", move.sent_to}});
    }
  }
  if (!applied->bill_edits_refused.empty()) {
    json& edits = answer["billEditsRefused"] = json::array();
    for (const OverruledChange& edit : applied->bill_edits_refused) {
      json& refused = edits.emplace_back(json{{"order_id", edit.order_id}, {"total_amount", edit.sent}});
      if (!edit.undone_by.empty()) refused["undone"] = edit.undone_by;
      if (edit.deleting) refused["deleting"] = true;
    }
  }
  if (!applied->columns_overruled.empty()) {
    json& columns = answer["columnsOverruled"] = json::array();
    for (const OverruledColumn& change : applied->columns_overruled) {
      columns.push_back({{"table", change.table}, {"id", change.id}, {"order_id", change.order_id},
                         {"column", change.column}, {"sent", change.sent}});
    }
  }
  if (!applied->hand_backs_refused.empty()) {
    json& refused = answer["handBacksRefused"] = json::array();
    for (const ClosedOrderNotice& notice : applied->hand_backs_refused) {
      refused.push_back({{"order_id", notice.order_id}, {"closed_by", notice.closed_by}});
    }
  }
  if (events != nullptr && (!applied->written_orders.empty() || !applied->cancels_overruled.empty() ||
                            !applied->lines_restored.empty())) {
    json restored = json::array();
    for (const KeptPaidLine& line : applied->lines_restored) {
      restored.push_back({{"id", line.id}, {"order_id", line.order_id}, {"changed_at", line.changed_at}});
    }
    json overruled = json::array();
    for (const ClosedOrderNotice& notice : applied->cancels_overruled) {
      overruled.push_back({{"order_id", notice.order_id}, {"closed_by", notice.closed_by}});
    }
    events->emit(kHubExchangeAppliedEvent, {{"orders", applied->written_orders},
                                            {"cancelsOverruled", std::move(overruled)},
                                            {"linesRestored", std::move(restored)}});
  }
  if (events != nullptr && !applied->hub_unbilled_lines.empty()) {
    json lines = json::array();
    for (const UnbilledLine& line : applied->hub_unbilled_lines) {
      lines.push_back({{"id", line.id},
                       {"order_id", line.order_id},
                       {"quantity", line.quantity},
                       {"printed_quantity", line.printed_quantity}});
    }
    events->emit(kHubUnbilledLinesEvent, {{"lines", std::move(lines)}});
  }
  MeshReply reply = mesh_json_reply(200, answer);
  reply.headers.emplace_back(kMeshExchangeHeader, std::to_string(kMeshExchangeVersion));
  return reply;
}

}  // namespace tamrix::mesh
