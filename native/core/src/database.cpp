#include "core/database.h"

#include <system_error>

#include "base/unicode_text.h"
#include "core/sanitize.h"
#include "core/schema.h"

namespace tamrix::core {

namespace fs = std::filesystem;

Connection Database::ConnectionLock::take() {
  if (!guard_->has_value()) return Connection{};
  Connection connection = std::move(**guard_);
  guard_->reset();
  return connection;
}

void Database::ConnectionLock::put(Connection connection) { *guard_ = std::move(connection); }

Database::Database(PrivateTag, fs::path data_dir, fs::path db_path, Connection connection, std::string nonce)
    : data_dir_(std::move(data_dir)), db_path_(std::move(db_path)), conn_(Slot(std::move(connection))),
      clearance_nonce_(std::move(nonce)) {}

DbResult<std::shared_ptr<Database>> Database::create(const fs::path& data_dir) {
  std::error_code ec;
  if (!fs::exists(data_dir, ec)) {
    fs::create_directories(data_dir, ec);
    if (ec) return fail(DatabaseError::io(ec.message()));
  }
  fs::path db_path = data_dir / "tamrix.db";
  auto connection = open_connection(db_path);
  if (!connection) return fail(connection.error());
  if (auto done = exec_batch(connection->get(), PRAGMA_BLOCK); !done) return fail(done.error());
  if (auto done = exec_batch(connection->get(), SCHEMA_V12); !done) return fail(done.error());
  run_migrations(connection->get());
  return std::make_shared<Database>(PrivateTag{}, data_dir, std::move(db_path), std::move(*connection),
                                    random_hex_token());
}

template <class Work>
auto Database::with_connection(Work&& work) -> decltype(work(static_cast<sqlite3*>(nullptr))) {
  auto guard = conn_.lock();
  if (guard.poisoned()) return fail(DatabaseError::validation(kMutexPoisoned));
  if (!guard->has_value()) return fail(DatabaseError::validation(kNotInitialized));
  return work((*guard)->get());
}

template <class Work>
auto Database::with_page_connection(Work&& work) -> decltype(work(static_cast<sqlite3*>(nullptr))) {
  return with_connection([&](sqlite3* db) -> decltype(work(db)) {
    StatementDeadline deadline(db, page_statement_limit_, stop_requests_);
    auto result = work(db);
    if (!result) {
      if (auto reason = deadline.stop_reason()) return fail(std::move(*reason));
    }
    return result;
  });
}

DbResult<Database::ConnectionLock> Database::lock_connection() {
  auto guard = conn_.lock();
  if (guard.poisoned()) return fail(DatabaseError::validation(kMutexPoisoned));
  if (!guard->has_value()) return fail(DatabaseError::validation(kNotInitialized));
  return ConnectionLock(std::move(guard));
}

DbResult<Database::ConnectionLock> Database::lock_slot() {
  auto guard = conn_.lock();
  if (guard.poisoned()) return fail(DatabaseError::validation(kMutexPoisoned));
  return ConnectionLock(std::move(guard));
}

DbResult<nlohmann::json> Database::query(const std::string& table, const QueryOptions& options) {
  return with_page_connection([&](sqlite3* db) { return build_select_sql(db, table, options); });
}

DbResult<std::int64_t> Database::count(const std::string& table, const QueryOptions& options) {
  return with_page_connection([&](sqlite3* db) { return build_count_sql(db, table, options); });
}

DbResult<nlohmann::json> Database::insert(const std::string& table, const nlohmann::json& data) {
  return with_page_connection([&](sqlite3* db) {
    return build_insert_sql(db, table, data, ensure_table_columns(db, table));
  });
}

DbResult<nlohmann::json> Database::update(const std::string& table, const nlohmann::json& id,
                                          const nlohmann::json& data, std::vector<std::string>* dropped) {
  std::vector<std::string> ignored;
  return with_page_connection([&](sqlite3* db) {
    return update_existing_row(db, table, id, data, ensure_table_columns(db, table),
                               dropped != nullptr ? *dropped : ignored);
  });
}

DbResult<bool> Database::remove(const std::string& table, const nlohmann::json& id, bool soft_delete) {
  return with_page_connection([&](sqlite3* db) { return build_delete_sql(db, table, id, soft_delete); });
}

DbResult<bool> Database::batch(const std::vector<BatchOperation>& operations) {
  return with_page_connection([&](sqlite3* db) {
    return run_batch(db, operations, [&](const std::string& table) { return ensure_table_columns(db, table); });
  });
}

DbResult<nlohmann::json> Database::execute_raw(const std::string& sql, const std::vector<nlohmann::json>& params) {
  // The guard runs before the lock, so a refused statement answers at once.
  if (auto allowed = guard_raw_sql(sql); !allowed) return fail(allowed.error());
  return with_page_connection([&](sqlite3* db) { return execute_raw_sql(db, sql, params); });
}

namespace {

// "ok" alone means healthy; anything else is reported as the JSON array of SQLite's lines.
IntegrityResult integrity_of(std::vector<std::string> texts) {
  if (texts.size() == 1 && texts.front() == "ok") return {true, "Database integrity verified"};
  nlohmann::json lines = nlohmann::json::array();
  for (auto& text : texts) lines.push_back(to_valid_utf8(text));
  try {
    return {false, lines.dump()};
  } catch (const nlohmann::json::exception&) {
    return {false, "Integrity check failed"};
  }
}

}  // namespace

IntegrityResult Database::check_integrity() {
  auto texts = with_connection([](sqlite3* db) -> DbResult<std::vector<std::string>> {
    auto stmt = prepare(db, "PRAGMA integrity_check;");
    if (!stmt) return fail(stmt.error());
    return collect_text_rows(stmt->get());
  });
  if (!texts) return {false, texts.error().shown()};
  return integrity_of(std::move(*texts));
}

DbStatus Database::optimize_and_checkpoint() {
  auto guard = conn_.lock();
  if (guard.poisoned()) return fail(DatabaseError::validation(kMutexPoisoned));
  if (!guard->has_value()) return {};
  Connection connection = std::move(**guard);
  guard->reset();
  (void)exec_batch(connection.get(), "PRAGMA optimize;\nPRAGMA wal_checkpoint(FULL);");
  connection.reset();  // close; a failure to close is not reported
  return {};
}

DbResult<Connection> Database::open(const fs::path& path) {
  auto connection = open_connection(path);
  if (!connection) return fail(connection.error());
  if (auto done = exec_batch(connection->get(), PRAGMA_BLOCK); !done) return fail(done.error());
  auto stmt = prepare(connection->get(), "PRAGMA integrity_check;");
  if (!stmt) return fail(stmt.error());
  const bool healthy = integrity_of(collect_text_rows(stmt->get())).ok;
  stmt->reset();
  if (!healthy) {
    return fail(DatabaseError::validation(
        "Restored database failed integrity check \xE2\x80\x94 reverted to previous database."));
  }
  run_migrations(connection->get());
  return std::move(*connection);
}

ColumnSet Database::ensure_table_columns(sqlite3* db, const std::string& table) {
  {
    auto cache = columns_cache_.lock();
    if (!cache.poisoned()) {
      if (auto hit = cache->find(table); hit != cache->end()) return hit->second;
    }
  }
  ++column_reads_;
  ColumnSet columns = table_columns(db, table);
  auto cache = columns_cache_.lock();
  if (!cache.poisoned()) (*cache)[table] = columns;
  return columns;
}

void Database::clear_columns_cache() {
  auto cache = columns_cache_.lock();
  if (!cache.poisoned()) cache->clear();
}

}  // namespace tamrix::core
