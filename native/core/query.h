// The JSON query language of db_query and db_count and the SELECT statements built from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/database_error.h"
#include "core/sqlite_handle.h"

namespace tamrix::core {

struct QueryCondition {
  std::string field;
  std::optional<std::string> op;      // "operator"; eq when absent
  nlohmann::json value;               // null when absent
  std::optional<std::string> type;    // "or" / "and" make it a group
  std::vector<QueryCondition> conditions;
  bool has_conditions = false;
};

struct OrderByClause {
  std::string field;
  std::optional<std::string> direction;
};

struct QueryOptions {
  nlohmann::json where;  // null when absent; otherwise the array or object as sent
  std::optional<OrderByClause> order_by;
  std::optional<nlohmann::json> limit;
};

// Reads the `options` member of a command's argument object.
DbResult<std::optional<QueryOptions>> decode_query_options(const nlohmann::json& args);

DbResult<std::vector<std::string>> build_where_clause(std::string_view table, const nlohmann::json& where,
                                                      std::vector<SqlValue>& params);
DbResult<std::string> build_condition_sql(const QueryCondition& condition, std::vector<SqlValue>& params);

// The caller holds the connection lock.
DbResult<nlohmann::json> build_select_sql(sqlite3* db, std::string_view table, const QueryOptions& options);
DbResult<std::int64_t> build_count_sql(sqlite3* db, std::string_view table, const QueryOptions& options);

}  // namespace tamrix::core
