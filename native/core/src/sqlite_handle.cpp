/*
 * Opens SQLite connections, prepares and binds statements, runs them and turns their results into
 * JSON. The usual path is open_connection, prepare, bind_all, then either run_to_completion or one
 * of the collecting functions, with write_result_json after a write. SQLite failures mostly come
 * back as error results built from the connection's state, so they are read before another call
 * can change it. The two JSON collectors share a size estimate and a deadline check that run
 * before a row is built.
 */
#include "core/sqlite_handle.h"

#include "base/unicode_text.h"
#include "core/checked_printf.h"
#include "core/checked_search.h"
#include "core/statement_deadline.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace tamrix::core {

namespace {
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// Pins the combined value: 0x2 read-write, 0x4 create, 0x40 URI and 0x8000 no mutex add up to
// 0x8046. Without SQLite's mutex, callers must not use one connection from two threads at once.
static_assert(kOpenFlags == 0x8046);
}  // namespace

DbResult<Connection> open_connection(const std::filesystem::path& path) {
  const std::string text = path.string();
  // c_str() would end at the first NUL, and SQLite would open a different, shorter path.
  if (text.find('\0') != std::string::npos) {
    return fail(DatabaseError::sqlite("path contains a NUL character"));
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(text.c_str(), &raw, kOpenFlags, nullptr);
  // SQLite usually hands out a handle even when opening fails, so it is wrapped before rc is
  // checked; the error is then read from it.
  Connection db(raw);
  if (rc != SQLITE_OK) {
    return fail(DatabaseError::from_sqlite(db.get(), rc));
  }
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  // The two-argument fts3_tokenizer() installs a native pointer from SQL.
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
  // printf() that refuses, before any work, a field past the length limit.
  if (auto checked = install_checked_printf(db.get()); !checked) return fail(checked.error());
  // trim(), instr() and replace() that refuse, before any work, a search too long for one step.
  if (auto checked = install_checked_search(db.get()); !checked) return fail(checked.error());
  return db;
}

DbResult<Statement> prepare(sqlite3* db, std::string_view sql, std::string_view* tail) {
  // SQLite takes the length as an int. A larger size would not survive the cast, and a negative
  // length means "read up to a NUL".
  if (sql.size() >= static_cast<size_t>(INT_MAX)) {
    return fail(DatabaseError::from_sqlite_code(SQLITE_TOOBIG));
  }
  sqlite3_stmt* raw = nullptr;
  const char* rest = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &rest);
  Statement stmt(raw);
  if (rc != SQLITE_OK) return fail(DatabaseError::from_sqlite(db, rc));
  // The tail is a view into the caller's text and lives no longer than it does. For "SELECT 1;
  // SELECT 2" the first statement ends at offset 9, so the tail is " SELECT 2". It is left
  // untouched when preparing fails.
  if (tail != nullptr) *tail = rest != nullptr ? sql.substr(static_cast<size_t>(rest - sql.data())) : std::string_view{};
  return stmt;
}

// Each statement is prepared only after the one before it has run, so a later one can use a table
// an earlier one created. The first failure stops the batch; no transaction is opened here, so
// earlier statements are not undone.
DbStatus exec_batch(sqlite3* db, std::string_view sql) {
  std::string_view rest = sql;
  while (!rest.empty()) {
    std::string_view tail;
    auto stmt = prepare(db, rest, &tail);
    if (!stmt) return fail(stmt.error());
    if (*stmt) {  // null for a text of only white space or comments
      if (auto done = run_to_completion(db, stmt->get()); !done) return done;
    }
    rest = tail;
  }
  return {};
}

DbStatus bind_all(sqlite3* db, sqlite3_stmt* stmt, const std::vector<SqlValue>& values) {
  // SQLite reports the largest parameter index, not the number of markers: a lone ?3 asks for
  // three values.
  if (static_cast<int>(values.size()) != sqlite3_bind_parameter_count(stmt)) {
    return fail(DatabaseError::sqlite("wrong number of parameters: the statement expects " +
                                      std::to_string(sqlite3_bind_parameter_count(stmt)) + ", " +
                                      std::to_string(values.size()) + " given"));
  }
  // SQLite numbers parameters from 1.
  int index = 1;
  for (const SqlValue& value : values) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(value)) {
      rc = sqlite3_bind_null(stmt, index);
    } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(stmt, index, *i);
    } else if (const auto* d = std::get_if<double>(&value)) {
      rc = sqlite3_bind_double(stmt, index, *d);
    } else {
      const auto& s = std::get<std::string>(value);
      // SQLITE_TRANSIENT makes SQLite copy the text, so the values may go away before the
      // statement is stepped. The explicit size keeps text after an embedded NUL.
      rc = sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return fail(DatabaseError::from_sqlite(db, rc));
    ++index;
  }
  return {};
}

// Rows are stepped over and dropped. The statement is not reset here.
DbStatus run_to_completion(sqlite3* db, sqlite3_stmt* stmt) {
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return fail(DatabaseError::from_sqlite(db, rc));
  }
}

namespace {

nlohmann::json column_value(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT: {
      const double d = sqlite3_column_double(stmt, i);
      // JSON has no infinity, so such a value is answered as null.
      return std::isfinite(d) ? nlohmann::json(d) : nlohmann::json(nullptr);
    }
    case SQLITE_TEXT: {
      // The text is fetched before its byte count, because fetching may convert it to UTF-8 and
      // change the length.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return to_valid_utf8(
          std::string_view(text != nullptr ? text : "", static_cast<size_t>(sqlite3_column_bytes(stmt, i))));
    }
    case SQLITE_BLOB: {
      const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
      const int size = sqlite3_column_bytes(stmt, i);
      nlohmann::json bytes = nlohmann::json::array();
      // A blob becomes an array of numbers from 0 to 255. An empty one may have a null pointer,
      // but then the loop does not run.
      for (int b = 0; b < size; ++b) bytes.push_back(static_cast<unsigned>(blob[b]));
      return bytes;
    }
    default:
      return nullptr;
  }
}

std::string column_name(sqlite3_stmt* stmt, int i) {
  const char* name = sqlite3_column_name(stmt, i);
  return to_valid_utf8(name != nullptr ? name : "");
}

}  // namespace

// Columns are keyed by name, so with two columns called "id" the later one replaces the earlier.
// collect_table keeps both.
nlohmann::json row_to_json(sqlite3_stmt* stmt) {
  nlohmann::json row = nlohmann::json::object();
  const int columns = sqlite3_column_count(stmt);
  for (int i = 0; i < columns; ++i) row[column_name(stmt, i)] = column_value(stmt, i);
  return row;
}

namespace {

// About the length of the row's JSON text, from the sizes SQLite knows before any value is read.
std::size_t row_text_bytes(sqlite3_stmt* stmt) {
  // Two bytes stand for the row's brackets, and 4 per column for quotes, colon and comma. Numbers
  // count as 24, and a blob byte as 4, as in "255,". One integer column "id" gives 2 + 2 + 4 + 24
  // = 32. Escapes in text are not counted.
  std::size_t bytes = 2;
  const int columns = sqlite3_column_count(stmt);
  for (int i = 0; i < columns; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    bytes += (name != nullptr ? std::strlen(name) : 0) + 4;
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_INTEGER:
      case SQLITE_FLOAT: bytes += 24; break;
      case SQLITE_TEXT: bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)) + 2; break;
      case SQLITE_BLOB: bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)) * 4 + 2; break;
      default: bytes += 4;
    }
  }
  return bytes;
}

}  // namespace

// The limit covers the running total of all rows and is checked before the current row is copied
// into JSON. Any failure drops the rows gathered so far, so the caller gets a full answer or an
// error.
DbResult<nlohmann::json> collect_rows(sqlite3* db, sqlite3_stmt* stmt, std::size_t max_bytes) {
  nlohmann::json rows = nlohmann::json::array();
  std::size_t bytes = 2;
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return rows;
    if (rc != SQLITE_ROW) return fail(DatabaseError::from_sqlite(db, rc));
    bytes += row_text_bytes(stmt);
    if (bytes > max_bytes) return fail(DatabaseError::validation(kAnswerTooLargeText));
    // Building a row costs no step of SQLite's, so the progress handler alone could let a few
    // large rows run far past the caller's deadline.
    if (StatementDeadline::current_expired()) return fail(DatabaseError::from_sqlite_code(SQLITE_INTERRUPT));
    rows.push_back(row_to_json(stmt));
  }
}

DbResult<nlohmann::json> collect_table(sqlite3* db, sqlite3_stmt* stmt, std::size_t max_bytes) {
  const int count = sqlite3_column_count(stmt);
  nlohmann::json names = nlohmann::json::array();
  // Names are read before the first step, so a result without rows still lists its columns.
  for (int i = 0; i < count; ++i) names.push_back(column_name(stmt, i));
  nlohmann::json rows = nlohmann::json::array();
  std::size_t bytes = 2;
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return nlohmann::json{{"columns", std::move(names)}, {"rows", std::move(rows)}};
    if (rc != SQLITE_ROW) return fail(DatabaseError::from_sqlite(db, rc));
    // The estimate counts the column names again for every row, though this answer holds them
    // once, so wide names reach the limit sooner.
    bytes += row_text_bytes(stmt);
    if (bytes > max_bytes) return fail(DatabaseError::validation(kAnswerTooLargeText));
    if (StatementDeadline::current_expired()) return fail(DatabaseError::from_sqlite_code(SQLITE_INTERRUPT));
    nlohmann::json row = nlohmann::json::array();
    for (int i = 0; i < count; ++i) row.push_back(column_value(stmt, i));
    rows.push_back(std::move(row));
  }
}

std::vector<std::string> collect_text_rows(sqlite3_stmt* stmt) {
  std::vector<std::string> texts;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // Only the first column is read, and rows where it is not text are skipped, so the list can be
    // shorter than the result.
    if (sqlite3_column_type(stmt, 0) != SQLITE_TEXT) continue;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    texts.emplace_back(text, static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
  }
  return texts;
}

// Both numbers belong to the connection, not to a statement, so call this before anything else
// writes on it. A statement that is no INSERT, UPDATE or DELETE leaves the earlier count standing.
nlohmann::json write_result_json(sqlite3* db) {
  nlohmann::json result = nlohmann::json::object();
  result["changes"] = static_cast<std::uint64_t>(sqlite3_changes64(db));
  result["lastInsertRowid"] = static_cast<std::int64_t>(sqlite3_last_insert_rowid(db));
  return result;
}

}  // namespace tamrix::core
