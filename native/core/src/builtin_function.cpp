#include "core/src/builtin_function.h"

#include <memory>

namespace tamrix::core {

void BuiltinFunction::run(sqlite3_context* context, int argc, sqlite3_value** argv, int length_limit) {
  if (!db_) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    Connection opened(raw);
    if (rc != SQLITE_OK) return sqlite3_result_error_code(context, rc);
    db_ = std::move(opened);
  }
  sqlite3_limit(db_.get(), SQLITE_LIMIT_LENGTH, length_limit);
  const auto count = static_cast<std::size_t>(argc);
  if (by_count_.size() <= count) by_count_.resize(count + 1);
  Statement& stmt = by_count_[count];
  if (!stmt) {
    std::string sql = "SELECT " + name_ + "(";
    for (std::size_t i = 1; i <= count; ++i) sql += (i > 1 ? ",?" : "?") + std::to_string(i);
    sql += ")";
    auto prepared = prepare(db_.get(), sql);
    if (!prepared) return sqlite3_result_error(context, prepared.error().message.c_str(), -1);
    stmt = std::move(*prepared);
  }
  for (int i = 0; i < argc; ++i) sqlite3_bind_value(stmt.get(), i + 1, argv[i]);
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) {
    sqlite3_result_value(context, sqlite3_column_value(stmt.get(), 0));
  } else {
    sqlite3_result_error(context, sqlite3_errmsg(db_.get()), -1);
    sqlite3_result_error_code(context, sqlite3_extended_errcode(db_.get()));
  }
  sqlite3_reset(stmt.get());
  sqlite3_clear_bindings(stmt.get());  // lets go of large arguments at once
}

void destroy_builtin_function(void* builtin) {
  // Owned by SQLite from registration until here.
  std::unique_ptr<BuiltinFunction>(static_cast<BuiltinFunction*>(builtin)).reset();
}

}  // namespace tamrix::core
