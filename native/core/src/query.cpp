#include "core/query.h"

namespace tamrix::core {

// Placeholder bodies; the query language replaces them.
DbResult<std::optional<QueryOptions>> decode_query_options(const nlohmann::json&) { return std::optional<QueryOptions>{}; }
DbResult<std::vector<std::string>> build_where_clause(std::string_view, const nlohmann::json&, std::vector<SqlValue>&) {
  return std::vector<std::string>{};
}
DbResult<std::string> build_condition_sql(const QueryCondition&, std::vector<SqlValue>&) { return std::string{}; }
DbResult<nlohmann::json> build_select_sql(sqlite3*, std::string_view, const QueryOptions&) {
  return fail(DatabaseError::validation("not built"));
}
DbResult<std::int64_t> build_count_sql(sqlite3*, std::string_view, const QueryOptions&) {
  return fail(DatabaseError::validation("not built"));
}

}  // namespace tamrix::core
