#include "core/migrations.h"

namespace tamrix::core {

// Placeholder bodies; the migrations replace them.
void run_migrations(sqlite3*) {}
void add_column_if_missing(sqlite3*, std::string_view, std::string_view, std::string_view) {}
ColumnSet table_columns(sqlite3*, std::string_view) { return {}; }
DbResult<ColumnValues> collect_write_columns(std::string_view, const nlohmann::json&, const ColumnSet&) {
  return ColumnValues{};
}

}  // namespace tamrix::core
