#include <algorithm>

#include "core/migrations.h"
#include "core/sanitize.h"

namespace tamrix::core {

ColumnSet table_columns(sqlite3* db, std::string_view table) {
  ColumnSet columns;
  // The name is bound, never spliced: it may not have passed the allow-list yet.
  auto stmt = prepare(db, "SELECT name FROM pragma_table_info(?)");
  if (!stmt) return columns;
  if (!bind_all(db, stmt->get(), {SqlValue(std::string(table))})) return columns;
  for (const std::string& name : collect_text_rows(stmt->get())) columns.insert(name);
  return columns;
}

namespace {

bool is_identifier_text(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// A "tableName" member that merely repeats a table's name is bookkeeping of the page, not a column.
bool is_table_name_marker(std::string_view table, const std::string& key, const nlohmann::json& value) {
  if (key != "tableName" || !value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text == table || validate_table_name(text).ok();
}

}  // namespace

DbResult<ColumnValues> collect_write_columns(std::string_view table, const nlohmann::json& data,
                                             const ColumnSet& columns) {
  if (!data.is_object()) {
    return fail(DatabaseError::validation("[Database] Payload for " + std::string(table) + " must be an object"));
  }
  ColumnValues values;
  for (const auto& [key, value] : data.items()) {  // nlohmann keeps members sorted by key
    if (is_table_name_marker(table, key, value)) continue;
    std::string column;
    if (columns.empty()) {
      column = to_snake_case(key);  // nothing to match against: fall back to the converted key
    } else if (columns.contains(key)) {
      column = key;
    } else if (std::string snake = to_snake_case(key); columns.contains(snake)) {
      column = std::move(snake);
    } else {
      continue;
    }
    // Column names reach statement text unquoted, so they must be plain identifiers.
    if (!is_identifier_text(column)) continue;
    values.emplace_back(std::move(column), json_to_sql_value(value));
  }
  return values;
}

}  // namespace tamrix::core
