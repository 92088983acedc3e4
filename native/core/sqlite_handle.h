// RAII handles over the SQLite C API and the small helpers every statement builder shares.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/database_error.h"

namespace tamrix::core {

struct ConnectionCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// A value as bound to a statement: NULL, integer, real or text.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// Opens (creating when missing) with READWRITE | CREATE | URI | NOMUTEX; extension loading
// and the two-argument fts3_tokenizer() stay off, the connection runs in defensive mode, and
// printf()/format() and the searching built-ins (trim with a set, instr, replace, LIKE, GLOB) are
// the checked forms of core/checked_printf.h and core/checked_search.h.
DbResult<Connection> open_connection(const std::filesystem::path& path);

// Prepares the first statement of `sql`; `tail` (when given) receives the unparsed rest.
DbResult<Statement> prepare(sqlite3* db, std::string_view sql, std::string_view* tail = nullptr);

// Runs every statement of a trusted constant text in turn, stopping at the first failure.
DbStatus exec_batch(sqlite3* db, std::string_view sql);

// Binds by position, first value to placeholder 1. The count must match the statement's.
DbStatus bind_all(sqlite3* db, sqlite3_stmt* stmt, const std::vector<SqlValue>& values);

// Steps a statement that returns no rows (rows, if any, are discarded).
DbStatus run_to_completion(sqlite3* db, sqlite3_stmt* stmt);

// One result row as a JSON object keyed by column name (keys in ascending byte order).
nlohmann::json row_to_json(sqlite3_stmt* stmt);

// The most one answer of rows may hold, counted as its JSON text while the rows are read: the
// same bound as an outside answer the relays accept. A row object costs several times its text
// in memory, so an unbounded answer ("SELECT randomblob(100000000)", a million rows) could take
// the program down and would hold every other caller while it was built.
inline constexpr std::size_t kMaxAnswerBytes = 64 * 1024 * 1024;
inline constexpr const char* kAnswerTooLargeText =
    "Query answer is larger than 64 MiB; ask for fewer rows or columns (WHERE, LIMIT)";

// Steps through every row and answers the row objects in order; an answer beyond `max_bytes`
// fails with kAnswerTooLargeText before the row that crosses it is built.
DbResult<nlohmann::json> collect_rows(sqlite3* db, sqlite3_stmt* stmt, std::size_t max_bytes = kMaxAnswerBytes);

// The same rows as one table: {"columns": [names], "rows": [[values in the columns' order], ...]}.
// Each name is written once rather than in every row, which for a list of thousands of rows is
// most of the text; the same bound applies, counted as for the row objects.
DbResult<nlohmann::json> collect_table(sqlite3* db, sqlite3_stmt* stmt, std::size_t max_bytes = kMaxAnswerBytes);

// The first-column texts of every row; a non-text value contributes nothing and a failing
// step ends the collection quietly.
std::vector<std::string> collect_text_rows(sqlite3_stmt* stmt);

// {changes, lastInsertRowid} as the connection reports them now.
nlohmann::json write_result_json(sqlite3* db);

}  // namespace tamrix::core
