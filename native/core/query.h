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

// One field comparison, or a group of conditions when `type` is exactly "or" or "and".
struct QueryCondition {
  std::optional<std::string> type;
  std::vector<QueryCondition> conditions;  // members of a group; empty when absent
  std::string field;                      // empty when absent
  std::optional<std::string> op;          // "operator"; eq when absent
  nlohmann::json value;                   // null when absent
};

struct OrderByClause {
  std::string field;
  std::optional<std::string> direction;  // ascending unless it reads "desc" (trimmed, any case)
};

struct QueryOptions {
  nlohmann::json where;  // null when absent; otherwise the value as sent, decoded when the read runs
  std::optional<OrderByClause> order_by;
  std::optional<std::int64_t> limit;
  // The columns a row query answers (object form only, member "columns"); empty means every
  // column. A caller that draws a few columns of many rows asks for those alone: each column
  // not sent is one value less to convert, write, carry and parse. A count ignores it.
  std::vector<std::string> columns;
  // Member "compact": true answers the rows as one table, {"columns": [...], "rows": [[...]]}
  // (see collect_table), for lists of many rows. A count ignores it.
  bool compact = false;
};

// Reads the `options` member of a command's argument object (missing or null: no options).
// A failure is a Serialization error whose message is the bare reader message, which the
// command router reports as an undecodable argument.
DbResult<std::optional<QueryOptions>> decode_query_options(const nlohmann::json& args);

// One element of the array form of `where`, or a group member.
DbResult<QueryCondition> decode_query_condition(const nlohmann::json& value);

// The clause texts of a filter (joined with AND by the caller), appending bound values to
// `params`; ends with the soft-delete clause unless the filter names deleted_at.
DbResult<std::vector<std::string>> build_where_clause(std::string_view table, const nlohmann::json& where,
                                                      std::vector<SqlValue>& params);
DbResult<std::string> build_condition_sql(const QueryCondition& condition, std::vector<SqlValue>& params);

// The caller holds the connection lock.
DbResult<nlohmann::json> build_select_sql(sqlite3* db, std::string_view table, const QueryOptions& options);
DbResult<std::int64_t> build_count_sql(sqlite3* db, std::string_view table, const QueryOptions& options);

}  // namespace tamrix::core
