// Insert (upsert on id), update and delete by id, and batches of them in one savepoint.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/database_error.h"
#include "core/migrations.h"
#include "core/sqlite_handle.h"

namespace tamrix::core {

struct BatchOperation {
  std::string type;
  std::string table;
  nlohmann::json id;    // null when absent
  nlohmann::json data;  // null when absent
};

// The caller holds the connection lock for all of these.
DbResult<nlohmann::json> build_insert_sql(sqlite3* db, std::string_view table, const nlohmann::json& data,
                                          const ColumnSet& columns);
DbResult<nlohmann::json> build_update_sql(sqlite3* db, std::string_view table, const nlohmann::json& id,
                                          const nlohmann::json& data, const ColumnSet& columns);
// The single update the page asks for: like build_update_sql, but an id without a row fails with
// "Record not found in <table> for id <id>" (the page's own not-found text) instead of answering
// as if written, and the data keys that name no column are listed in `dropped`.
DbResult<nlohmann::json> update_existing_row(sqlite3* db, std::string_view table, const nlohmann::json& id,
                                             const nlohmann::json& data, const ColumnSet& columns,
                                             std::vector<std::string>& dropped);
DbResult<bool> build_delete_sql(sqlite3* db, std::string_view table, const nlohmann::json& id, bool soft);
// "c = excluded.c" for every column except exactly `id`, in order.
std::vector<std::string> upsert_set_list(const std::vector<std::string>& columns);

// Decodes the `operations` member of db_batch's arguments (object or positional-array records).
// The error's message is the decoder's reason, for the router to report.
DbResult<std::vector<BatchOperation>> decode_batch_operations(const nlohmann::json& operations);

// Runs every operation inside one savepoint; `columns_for` is the engine's column cache.
using ColumnLookup = std::function<ColumnSet(const std::string& table)>;
DbResult<bool> run_batch(sqlite3* db, const std::vector<BatchOperation>& operations, const ColumnLookup& columns_for);

// Where a renumbered order starts looking: 98,000,000,000 + djb2(seed) mod 10^9.
std::int64_t order_number_start_candidate(std::string_view seed);
// The first number at or above the seed's start candidate that no live order of the
// restaurant holds (a probe that cannot run counts as free).
std::int64_t first_free_order_number(sqlite3* db, const std::string& restaurant_id, std::string_view seed);

}  // namespace tamrix::core
