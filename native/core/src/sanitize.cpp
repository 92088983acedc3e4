#include "core/sanitize.h"

namespace tamrix::core {

// Placeholder bodies; the full guard replaces them.
DbStatus validate_table_name(std::string_view) { return {}; }
bool supports_soft_delete(std::string_view) { return false; }
std::string to_snake_case(std::string_view text) { return std::string(text); }
DbResult<std::string> validate_identifier(std::string_view identifier) { return "\"" + std::string(identifier) + "\""; }
DbStatus guard_raw_sql(std::string_view) { return {}; }
DbResult<nlohmann::json> execute_raw_sql(sqlite3*, std::string_view, const std::vector<nlohmann::json>&) {
  return fail(DatabaseError::validation("not built"));
}
SqlValue json_to_sql_value(const nlohmann::json&) { return std::monostate{}; }

}  // namespace tamrix::core
