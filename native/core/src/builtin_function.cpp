/*
 * Computes a SQL function's value by selecting it on a private in-memory connection and copying
 * the result to the caller's context. The connection and its statements are created on demand and
 * kept for later calls. A statement returned by evaluate() still stands on its row, so its callers
 * read the value first and reset the statement afterwards.
 */
#include "core/src/builtin_function.h"

#include <memory>

namespace tamrix::core {

sqlite3_stmt* BuiltinFunction::evaluate(sqlite3_context* context, int argc, sqlite3_value** argv,
                                        const std::string_view* first, int length_limit) {
  if (!db_) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Owned before rc is checked, because SQLite usually hands back a handle that needs closing
    // even when opening fails.
    Connection opened(raw);
    if (rc != SQLITE_OK) {
      sqlite3_result_error_code(context, rc);
      return nullptr;
    }
    db_ = std::move(opened);
  }
  // Set on each call, since the connection is kept and the caller's limit may have changed.
  sqlite3_limit(db_.get(), SQLITE_LIMIT_LENGTH, length_limit);
  // LIKE and GLOB refuse a pattern past the caller's connection's limit, not this one's.
  sqlite3_limit(db_.get(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH,
                sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1));
  const auto count = static_cast<std::size_t>(argc);
  // The argument count is the index, so a call with 3 arguments needs 4 slots. Resizing can move
  // the statements, so the reference is taken afterwards.
  if (by_count_.size() <= count) by_count_.resize(count + 1);
  Statement& stmt = by_count_[count];
  if (!stmt) {
    // For printf with 3 arguments this builds SELECT printf(?1,?2,?3). The name goes in unquoted.
    std::string sql = "SELECT " + name_ + "(";
    for (std::size_t i = 1; i <= count; ++i) sql += (i > 1 ? ",?" : "?") + std::to_string(i);
    sql += ")";
    auto prepared = prepare(db_.get(), sql);
    if (!prepared) {
      sqlite3_result_error(context, prepared.error().message.c_str(), -1);
      return nullptr;
    }
    stmt = std::move(*prepared);
  }
  for (int i = 0; i < argc; ++i) {
    if (i == 0 && first) {
      sqlite3_bind_text64(stmt.get(), 1, first->data(), first->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      sqlite3_bind_value(stmt.get(), i + 1, argv[i]);
    }
  }
  // A SELECT without FROM yields one row, so any other outcome is a failure.
  if (sqlite3_step(stmt.get()) == SQLITE_ROW) return stmt.get();
  sqlite3_result_error(context, sqlite3_errmsg(db_.get()), -1);
  // Must follow sqlite3_result_error, which sets the code back to SQLITE_ERROR.
  sqlite3_result_error_code(context, sqlite3_extended_errcode(db_.get()));
  reset(stmt.get());
  return nullptr;
}

void BuiltinFunction::reset(sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);  // lets go of large arguments at once
}

int BuiltinFunction::run(sqlite3_context* context, int argc, sqlite3_value** argv, int length_limit) {
  sqlite3_stmt* stmt = evaluate(context, argc, argv, nullptr, length_limit);
  // SQLite's type codes run from 1 to 5, so 0 cannot be mistaken for SQLITE_NULL.
  if (!stmt) return 0;
  const int type = sqlite3_column_type(stmt, 0);
  sqlite3_result_value(context, sqlite3_column_value(stmt, 0));
  reset(stmt);
  return type;
}

bool BuiltinFunction::answers_null_with_first(sqlite3_context* context, int argc, sqlite3_value** argv,
                                              std::string_view first, int length_limit) {
  sqlite3_stmt* stmt = evaluate(context, argc, argv, &first, length_limit);
  if (!stmt) return false;
  const bool null = sqlite3_column_type(stmt, 0) == SQLITE_NULL;
  reset(stmt);
  return null;
}

void destroy_builtin_function(void* builtin) {
  // Owned by SQLite from registration until here.
  std::unique_ptr<BuiltinFunction>(static_cast<BuiltinFunction*>(builtin)).reset();
}

}  // namespace tamrix::core
