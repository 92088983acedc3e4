// The engine's guard for untrusted names and statement text coming from the page:
// the table allow-list, the identifier rule, the raw-SQL guard and raw execution.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/database_error.h"
#include "core/sqlite_handle.h"

namespace tamrix::core {

DbStatus validate_table_name(std::string_view table);
bool supports_soft_delete(std::string_view table);
std::string to_snake_case(std::string_view text);
// Answers the converted identifier between double quotes.
DbResult<std::string> validate_identifier(std::string_view identifier);
DbStatus guard_raw_sql(std::string_view sql);
// ROLLBACK [TO ...] ends a transaction, SAVEPOINT and BEGIN begin one: the statements the page's
// data bridge sends around each write's steps.
bool ends_or_begins_transaction(std::string_view sql);
// The caller holds the connection lock and has run guard_raw_sql.
DbResult<nlohmann::json> execute_raw_sql(sqlite3* db, std::string_view sql, const std::vector<nlohmann::json>& params);
SqlValue json_to_sql_value(const nlohmann::json& value);

}  // namespace tamrix::core
