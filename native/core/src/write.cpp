#include "core/write.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/record_decoding.h"
#include "core/sanitize.h"

namespace tamrix::core {

namespace {

using json = nlohmann::json;

// SQLite's text when a live order number of the restaurant is taken (the partial unique index).
constexpr std::string_view kOrderNumberTaken =
    "UNIQUE constraint failed: orders.restaurant_id, orders.order_number";

std::int64_t now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool is_order_number_collision(std::string_view table, const DatabaseError& error) {
  return table == "orders" && error.kind == DatabaseError::Kind::Sqlite &&
         error.message.find(kOrderNumberTaken) != std::string::npos;
}

// ---- Statement execution ----------------------------------------------------------------------

// Prepared statements reused across the operations of one batch: a batch repeats the same few
// statement texts for every record, and preparing them is most of the cost of a small write.
class StatementCache {
 public:
  DbResult<sqlite3_stmt*> get(sqlite3* db, const std::string& sql) {
    if (auto hit = statements_.find(sql); hit != statements_.end()) return hit->second.get();
    auto stmt = prepare(db, sql);
    if (!stmt) return fail(stmt.error());
    sqlite3_stmt* raw = stmt->get();
    statements_.emplace(sql, std::move(*stmt));
    return raw;
  }

 private:
  std::unordered_map<std::string, Statement> statements_;
};

// A statement for one use: freshly prepared and owned, or borrowed from a batch's cache and
// reset when the use ends so it holds no read lock and can be bound again.
class StatementUse {
 public:
  explicit StatementUse(Statement owned) : owned_(std::move(owned)), stmt_(owned_.get()) {}
  explicit StatementUse(sqlite3_stmt* borrowed) : stmt_(borrowed) {}
  StatementUse(StatementUse&& other) noexcept
      : owned_(std::move(other.owned_)), stmt_(std::exchange(other.stmt_, nullptr)) {}
  StatementUse& operator=(StatementUse&&) = delete;
  ~StatementUse() {
    if (stmt_ != nullptr && !owned_) sqlite3_reset(stmt_);
  }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  Statement owned_;
  sqlite3_stmt* stmt_ = nullptr;
};

// The connection the builders write on, with the batch's statement cache when there is one.
struct Writer {
  sqlite3* db = nullptr;
  StatementCache* cache = nullptr;

  DbResult<StatementUse> statement(const std::string& sql) const {
    if (cache != nullptr) {
      auto stmt = cache->get(db, sql);
      if (!stmt) return fail(stmt.error());
      return StatementUse(*stmt);
    }
    auto stmt = prepare(db, sql);
    if (!stmt) return fail(stmt.error());
    return StatementUse(std::move(*stmt));
  }

  // Prepares, binds and steps `sql` to its end.
  DbStatus run(const std::string& sql, const std::vector<SqlValue>& values) const {
    auto stmt = statement(sql);
    if (!stmt) return fail(stmt.error());
    if (auto bound = bind_all(db, stmt->get(), values); !bound) return bound;
    return run_to_completion(db, stmt->get());
  }

  // True when the query yields a row; nullopt when it cannot be run.
  std::optional<bool> yields_row(const std::string& sql, const std::vector<SqlValue>& values) const {
    auto stmt = statement(sql);
    if (!stmt || !bind_all(db, stmt->get(), values)) return std::nullopt;
    const int rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::nullopt;
  }
};

// A savepoint that is always ended: released on success, otherwise rolled back and released,
// so no failure leaves it open on the shared connection (nothing else would ever end it).
class Savepoint {
 public:
  Savepoint(sqlite3* db, std::string name) : db_(db), name_(std::move(name)) {}
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint() {
    if (open_) roll_back();
  }

  DbStatus begin() {
    auto done = exec_batch(db_, "SAVEPOINT " + name_);
    open_ = done.ok();
    return done;
  }

  // Undoes everything since begin(); the outcome is not examined.
  void roll_back() {
    open_ = false;
    (void)exec_batch(db_, "ROLLBACK TO " + name_ + "; RELEASE " + name_ + ";");
  }

  // A failed release (for the outermost savepoint that is the commit) is undone as well.
  DbStatus release() {
    auto done = exec_batch(db_, "RELEASE " + name_);
    if (done) {
      open_ = false;
    } else {
      roll_back();
    }
    return done;
  }

 private:
  sqlite3* db_;
  std::string name_;
  bool open_ = false;
};

// ---- Statement texts --------------------------------------------------------------------------

std::vector<SqlValue> values_of(const ColumnValues& pairs) {
  std::vector<SqlValue> values;
  values.reserve(pairs.size() + 1);
  for (const auto& pair : pairs) values.push_back(pair.second);
  return values;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += separator;
    text += parts[i];
  }
  return text;
}

// Upsert on id when the record carries one (the table and column names were checked before).
std::string insert_statement(std::string_view table, const ColumnValues& pairs, bool table_has_id) {
  std::vector<std::string> names;
  names.reserve(pairs.size());
  for (const auto& pair : pairs) names.push_back(pair.first);

  std::string placeholders;
  for (size_t i = 0; i < pairs.size(); ++i) placeholders += i == 0 ? "?" : ",?";

  std::string sql = "INSERT INTO " + std::string(table) + " (" + joined(names, ",") + ") VALUES (" + placeholders + ")";
  const bool has_id_pair = std::any_of(names.begin(), names.end(), [](const std::string& n) { return n == "id"; });
  if (has_id_pair && table_has_id) {
    const bool has_other_pair =
        std::any_of(names.begin(), names.end(), [](const std::string& n) { return n != "id"; });
    sql += has_other_pair ? " ON CONFLICT(id) DO UPDATE SET " + joined(upsert_set_list(names), ",")
                          : std::string(" ON CONFLICT(id) DO NOTHING");
  }
  return sql;
}

std::string update_statement(std::string_view table, const ColumnValues& pairs) {
  std::string sql = "UPDATE " + std::string(table) + " SET ";
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) sql += ",";
    sql += pairs[i].first + " = ?";
  }
  return sql + " WHERE id = ?";
}

// The value of the first pair named `name`, when it is a text.
std::optional<std::string> first_text(const ColumnValues& pairs, std::string_view name) {
  for (const auto& [column, value] : pairs) {
    if (column != name) continue;
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return std::nullopt;
  }
  return std::nullopt;
}

bool lacks_id(const json& answer) {
  auto it = answer.find("id");
  return it == answer.end() || it->is_null();
}

// ---- The builders -----------------------------------------------------------------------------

DbResult<json> insert_record(const Writer& w, std::string_view table, const json& data, const ColumnSet& columns) {
  if (auto allowed = validate_table_name(table); !allowed) return fail(allowed.error());
  auto collected = collect_write_columns(table, data, columns);
  if (!collected) return fail(collected.error());
  ColumnValues& pairs = *collected;

  const bool table_has_id = columns.empty() || columns.contains("id");
  const std::string sql = insert_statement(table, pairs, table_has_id);
  json answer = data;

  // An id alone leaves an existing row untouched. SQLite checks NOT NULL before the conflict
  // clause, so on a table with required columns the statement itself would fail: answer
  // without running it. A missing row still gets the insert (and its own error).
  const bool id_only = !pairs.empty() && table_has_id &&
                       std::all_of(pairs.begin(), pairs.end(), [](const auto& pair) { return pair.first == "id"; });
  if (id_only && w.yields_row("SELECT 1 FROM " + std::string(table) + " WHERE id = ? LIMIT 1",
                              {pairs.front().second}) == std::optional<bool>(true)) {
    return answer;
  }

  // A record without id gets the rowid as its id (the next free number when another row already
  // holds that text). The same text is written into the id column, so the row can be found by the
  // id the caller is given; the insert and that write succeed or fail together.
  const bool fill_id = lacks_id(answer) && columns.contains("id");
  std::optional<Savepoint> together;
  if (fill_id) {
    together.emplace(w.db, "insert_fill_id");
    if (auto begun = together->begin(); !begun) return fail(begun.error());
  }

  if (auto done = w.run(sql, values_of(pairs)); !done) {
    if (!is_order_number_collision(table, done.error())) return fail(done.error());
    // The number is taken by a live order of the restaurant: move to a free one derived from the
    // id. The probe and the retry run under the caller's connection lock, so nobody takes the
    // number in between.
    const std::string seed = first_text(pairs, "id").value_or("ord_" + std::to_string(now_millis()));
    const std::int64_t number = first_free_order_number(w.db, first_text(pairs, "restaurant_id").value_or(""), seed);
    for (auto& [column, value] : pairs) {
      if (column == "order_number") {
        value = number;
        break;
      }
    }
    if (auto retried = w.run(sql, values_of(pairs)); !retried) return fail(retried.error());
    answer["order_number"] = number;
    answer["orderNumber"] = number;
  }

  if (lacks_id(answer)) {
    const std::int64_t rowid = sqlite3_last_insert_rowid(w.db);
    std::int64_t id = rowid;
    if (fill_id) {
      // The rowid's text may already be another row's explicit id; the next free number is
      // taken then, or every later id-less insert into this table would hit the same id.
      // The probe and the write run under the caller's connection lock.
      const std::string taken = "SELECT 1 FROM " + std::string(table) + " WHERE id = ? AND rowid <> ? LIMIT 1";
      while (w.yields_row(taken, {SqlValue(std::to_string(id)), SqlValue(rowid)}) == std::optional<bool>(true)) ++id;
      auto filled = w.run("UPDATE " + std::string(table) + " SET id = ? WHERE rowid = ?",
                          {SqlValue(std::to_string(id)), SqlValue(rowid)});
      if (!filled) return fail(filled.error());
    }
    answer["id"] = std::to_string(id);
  }
  if (together) {
    if (auto released = together->release(); !released) return fail(released.error());
  }
  return answer;
}

std::string id_text(const json& id) {
  return id.is_string() ? id.get<std::string>() : id.dump(-1, ' ', false, json::error_handler_t::replace);
}

DbResult<json> update_record(const Writer& w, std::string_view table, const json& id, const json& data,
                             const ColumnSet& columns, bool require_row = false) {
  if (auto allowed = validate_table_name(table); !allowed) return fail(allowed.error());
  auto collected = collect_write_columns(table, data, columns);
  if (!collected) return fail(collected.error());
  ColumnValues& pairs = *collected;

  json answer = data;
  answer["id"] = id;
  const auto not_found = [&] {
    return DatabaseError::validation("Record not found in " + std::string(table) + " for id " + id_text(id));
  };
  if (pairs.empty()) {
    if (!require_row) return answer;
    const auto found = w.yields_row("SELECT 1 FROM " + std::string(table) + " WHERE id = ? LIMIT 1",
                                    {json_to_sql_value(id)});
    if (found == false) return fail(not_found());
    return answer;
  }

  const auto run_update = [&]() {
    std::vector<SqlValue> values = values_of(pairs);
    values.push_back(json_to_sql_value(id));
    return w.run(update_statement(table, pairs), values);
  };
  auto done = run_update();
  if (done) {
    if (require_row && sqlite3_changes64(w.db) == 0) return fail(not_found());
    return answer;
  }
  if (!is_order_number_collision(table, done.error())) return fail(done.error());

  // The new number is taken: keep the stored one and write the rest.
  std::erase_if(pairs, [](const auto& pair) { return pair.first == "order_number" || pair.first == "orderNumber"; });
  if (pairs.empty()) return answer;
  if (auto retried = run_update(); !retried) return fail(retried.error());
  return answer;
}

DbResult<bool> delete_record(const Writer& w, std::string_view table, const json& id, bool soft) {
  if (auto allowed = validate_table_name(table); !allowed) return fail(allowed.error());
  DbStatus done;
  if (soft && supports_soft_delete(table)) {
    done = w.run("UPDATE " + std::string(table) + " SET deleted_at = ? WHERE id = ?",
                 {SqlValue(now_millis()), json_to_sql_value(id)});
  } else {
    done = w.run("DELETE FROM " + std::string(table) + " WHERE id = ?", {json_to_sql_value(id)});
  }
  if (!done) return fail(done.error());
  return sqlite3_changes64(w.db) > 0;
}

DbStatus run_operation(const Writer& w, const BatchOperation& op, const ColumnLookup& columns_for) {
  if (op.type == "insert") {
    auto answer = insert_record(w, op.table, op.data, columns_for(op.table));
    if (!answer) return fail(answer.error());
    return {};
  }
  if (op.type == "update") {
    if (op.id.is_null()) return fail(DatabaseError::validation("[Database] Update operation requires ID"));
    auto answer = update_record(w, op.table, op.id, op.data, columns_for(op.table));
    if (!answer) return fail(answer.error());
    return {};
  }
  if (op.type == "delete") {
    if (op.id.is_null()) return fail(DatabaseError::validation("[Database] Delete operation requires ID"));
    // A batch always deletes softly where the table allows it; a missing row is no failure.
    auto removed = delete_record(w, op.table, op.id, true);
    if (!removed) return fail(removed.error());
    return {};
  }
  return fail(DatabaseError::validation("[Database] Unknown batch operation type: " + op.type));
}

// ---- Decoding ---------------------------------------------------------------------------------

DatabaseError decode_error(std::string reason) { return DatabaseError::serialization(std::move(reason)); }

// Members in positional order: type, table, id, data.
DbResult<BatchOperation> decode_batch_operation(const json& element) {
  auto reader = RecordReader::open(element, "BatchOperation", 4);
  if (!reader) return fail(decode_error(reader.error()));
  auto type = read_string(*reader, "type");
  if (!type) return fail(decode_error(type.error()));
  auto table = read_string(*reader, "table");
  if (!table) return fail(decode_error(table.error()));
  auto id = read_any(*reader, "id");
  if (!id) return fail(decode_error(id.error()));
  auto data = read_any(*reader, "data");
  if (!data) return fail(decode_error(data.error()));
  if (auto done = reader->finish(); !done) return fail(decode_error(done.error()));
  return BatchOperation{std::move(*type), std::move(*table), std::move(*id), std::move(*data)};
}

}  // namespace

std::vector<std::string> upsert_set_list(const std::vector<std::string>& columns) {
  std::vector<std::string> set_list;
  set_list.reserve(columns.size());
  for (const std::string& column : columns) {
    if (column != "id") set_list.push_back(column + " = excluded." + column);
  }
  return set_list;
}

std::int64_t order_number_start_candidate(std::string_view seed) {
  std::uint32_t hash = 5381;
  for (unsigned char byte : seed) hash = hash * 33u + byte;
  return 98'000'000'000 + static_cast<std::int64_t>(hash % 1'000'000'000u);
}

std::int64_t first_free_order_number(sqlite3* db, const std::string& restaurant_id, std::string_view seed) {
  const Writer w{db, nullptr};
  auto probe = w.statement(
      "SELECT 1 FROM orders WHERE restaurant_id = ? AND order_number = ? AND deleted_at IS NULL LIMIT 1");
  std::int64_t number = order_number_start_candidate(seed);
  if (!probe) return number;
  for (;;) {
    sqlite3_reset(probe->get());
    if (!bind_all(db, probe->get(), {SqlValue(restaurant_id), SqlValue(number)})) return number;
    if (sqlite3_step(probe->get()) != SQLITE_ROW) return number;
    ++number;
  }
}

DbResult<json> build_insert_sql(sqlite3* db, std::string_view table, const json& data, const ColumnSet& columns) {
  return insert_record(Writer{db, nullptr}, table, data, columns);
}

DbResult<json> build_update_sql(sqlite3* db, std::string_view table, const json& id, const json& data,
                                const ColumnSet& columns) {
  return update_record(Writer{db, nullptr}, table, id, data, columns);
}

DbResult<json> update_existing_row(sqlite3* db, std::string_view table, const json& id, const json& data,
                                   const ColumnSet& columns, std::vector<std::string>& dropped) {
  auto answer = update_record(Writer{db, nullptr}, table, id, data, columns, /*require_row=*/true);
  if (answer && data.is_object() && !columns.empty()) {
    for (const auto& [key, value] : data.items()) {
      if (key == "tableName") continue;  // the page's own marker, never a column
      if (columns.count(key) == 0 && columns.count(to_snake_case(key)) == 0) dropped.push_back(key);
    }
  }
  return answer;
}

DbResult<bool> build_delete_sql(sqlite3* db, std::string_view table, const json& id, bool soft) {
  return delete_record(Writer{db, nullptr}, table, id, soft);
}

DbResult<std::vector<BatchOperation>> decode_batch_operations(const json& operations) {
  if (!operations.is_array()) return fail(decode_error(invalid_type_message(operations, "a sequence")));
  std::vector<BatchOperation> decoded;
  decoded.reserve(operations.size());
  for (const json& element : operations) {
    auto op = decode_batch_operation(element);
    if (!op) return fail(op.error());
    decoded.push_back(std::move(*op));
  }
  return decoded;
}

DbResult<bool> run_batch(sqlite3* db, const std::vector<BatchOperation>& operations, const ColumnLookup& columns_for) {
  // Nests inside a savepoint the page may hold open; then only the page's own RELEASE commits.
  Savepoint savepoint(db, "batch_sp_" + std::to_string(now_millis()));
  if (auto begun = savepoint.begin(); !begun) return fail(begun.error());
  {
    StatementCache cache;  // finalised before the savepoint ends
    const Writer w{db, &cache};
    for (const BatchOperation& op : operations) {
      if (auto done = run_operation(w, op, columns_for); !done) {
        savepoint.roll_back();
        return fail(done.error());
      }
    }
  }
  if (auto released = savepoint.release(); !released) return fail(released.error());
  return true;
}

}  // namespace tamrix::core
