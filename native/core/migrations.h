// Column migrations and extra indexes run after the schema script at every open,
// and the column reads that decide which members of a record are written.
#pragma once

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/database_error.h"
#include "core/sqlite_handle.h"

namespace tamrix::core {

using ColumnSet = std::set<std::string>;
using ColumnValues = std::vector<std::pair<std::string, SqlValue>>;

// A column that later releases added to an existing table.
struct MigrationColumn {
  std::string_view table;
  std::string_view column;
  std::string_view type;
};

// The ALTER statements are built from these constant rows only, never from outside input.
extern const std::array<MigrationColumn, 46> MIGRATION_COLUMNS;
extern const std::array<std::string_view, 47> MIGRATION_INDEXES;

// Never fails: each step's failure is dropped and the run goes on. Answers the lines worth
// logging (data it had to leave as it found it).
std::vector<std::string> run_migrations(sqlite3* db);
// The table's column names; empty for a table the file lacks. Never fails.
ColumnSet table_columns(sqlite3* db, std::string_view table);
DbResult<ColumnValues> collect_write_columns(std::string_view table, const nlohmann::json& data, const ColumnSet& columns);

}  // namespace tamrix::core
