/*
 * Turns a JSON filter and its options into a SQL SELECT, runs it on SQLite and returns rows or a
 * count. JSON is first decoded into QueryOptions and QueryCondition records; build_where_clause
 * then renders the filter as a list of clauses, and filtered_statement joins them with AND for
 * both the row query and the count. Names enter the SQL text only after validate_identifier or
 * validate_table_name, while values become "?" marks and go into a parameter vector. Text and
 * vector must grow in the same order, because nothing but position ties a mark to its value.
 * Errors travel back as failed DbResults, and the first one stops the work.
 */
#include "core/query.h"
#include "base/unicode_text.h"


#include "base/record_decoding.h"
#include "core/sanitize.h"

namespace tamrix::core {

namespace {

using json = nlohmann::json;

// Groups nest to any depth the page needs; a bound keeps a hostile filter from exhausting the
// stack (the same limit the JSON reader applies to nesting).
constexpr int kMaxGroupDepth = 128;

// Leaves the column unqualified, which fits because the statements built here read from a single
// table.
constexpr const char* kSoftDeleteClause = "\"deleted_at\" IS NULL";

// Reader errors are plain text and need this wrapping; errors from the nested decode functions are
// already DatabaseError and are passed on as they are.
DatabaseError decoding_error(std::string message) { return DatabaseError::serialization(std::move(message)); }

// Reads "field" before "direction", since in the array form the position decides which member a
// value belongs to.
DbResult<OrderByClause> decode_order_by(const json& value) {
  auto reader = RecordReader::open(value, "OrderByClause", 2);
  if (!reader) return fail(decoding_error(reader.error()));
  auto field = read_string(*reader, "field");
  if (!field) return fail(decoding_error(field.error()));
  OrderByClause order{std::move(*field), std::nullopt};
  // An array may stop after the field; the direction then defaults to ascending.
  if (const json* direction = reader->next_or_default("direction"); direction != nullptr && !direction->is_null()) {
    if (!direction->is_string()) return fail(decoding_error(invalid_type_message(*direction, "a string")));
    // Any text is accepted here; is_descending decides later what it means, so an unknown
    // direction sorts ascending rather than failing.
    order.direction = direction->get<std::string>();
  }
  if (auto done = reader->finish(); !done) return fail(decoding_error(done.error()));
  return order;
}

// Decodes one condition and, through recursion, the members of a group. The reads follow the
// positions of the array form (type, conditions, field, operator, value), so they can't be
// reordered freely. No check is made here that the parts fit together; build_condition_sql picks
// the ones it needs.
DbResult<QueryCondition> decode_condition_at(const json& value, int depth) {
  // The outermost condition has depth 0, so 128 further levels are accepted and the next one
  // fails. This bound also limits the recursion of build_condition_sql over the decoded tree.
  if (depth > kMaxGroupDepth) return fail(decoding_error("recursion limit exceeded"));
  auto reader = RecordReader::open(value, "QueryCondition", 5);
  if (!reader) return fail(decoding_error(reader.error()));
  QueryCondition condition;

  auto type = read_optional_string(*reader, "type");
  if (!type) return fail(decoding_error(type.error()));
  condition.type = std::move(*type);

  auto members = reader->next("conditions");
  if (!members) return fail(decoding_error(members.error()));
  if (const json* list = *members; list != nullptr && !list->is_null()) {
    if (!list->is_array()) return fail(decoding_error(invalid_type_message(*list, "a sequence")));
    condition.conditions.reserve(list->size());
    for (const json& member : *list) {
      auto decoded = decode_condition_at(member, depth + 1);
      if (!decoded) return fail(decoded.error());
      condition.conditions.push_back(std::move(*decoded));
    }
  }

  auto field = read_optional_string(*reader, "field");
  if (!field) return fail(decoding_error(field.error()));
  // A group needs no field, so a missing one is not a decoding error. The empty text reaches
  // validate_identifier only if the condition turns out to be a plain comparison.
  condition.field = field->value_or("");

  auto op = read_optional_string(*reader, "operator");
  if (!op) return fail(decoding_error(op.error()));
  condition.op = std::move(*op);

  auto compared = read_any(*reader, "value");
  if (!compared) return fail(decoding_error(compared.error()));
  condition.value = std::move(*compared);

  if (auto done = reader->finish(); !done) return fail(decoding_error(done.error()));
  return condition;
}

// The object form's "columns": absent or null for every column, else an array of names. The
// array form keeps its three positions.
DbResult<std::vector<std::string>> decode_columns(const json& options) {
  std::vector<std::string> columns;
  // Options given as an array have no named members, so they get the empty list, which select_head
  // turns into "*".
  if (!options.is_object()) return columns;
  const auto member = options.find("columns");
  if (member == options.end() || member->is_null()) return columns;
  if (!member->is_array()) return fail(decoding_error(invalid_type_message(*member, "a sequence")));
  columns.reserve(member->size());
  for (const json& name : *member) {
    if (!name.is_string()) return fail(decoding_error(invalid_type_message(name, "a string")));
    columns.push_back(name.get<std::string>());
  }
  return columns;
}

// The object form's "compact": absent, null or false for row objects, true for one table.
DbResult<bool> decode_compact(const json& options) {
  if (!options.is_object()) return false;
  const auto member = options.find("compact");
  if (member == options.end() || member->is_null()) return false;
  if (!member->is_boolean()) return fail(decoding_error(invalid_type_message(*member, "a boolean")));
  return member->get<bool>();
}

// Decodes the three positional members through the reader, then looks up "columns" and "compact"
// by name in the same JSON value. A new option that should exist only in the object form belongs
// with the latter two, leaving the array positions unchanged.
DbResult<QueryOptions> decode_options_record(const json& value) {
  auto reader = RecordReader::open(value, "QueryOptions", 3);
  if (!reader) return fail(decoding_error(reader.error()));
  QueryOptions options;

  auto where = read_any(*reader, "where");
  if (!where) return fail(decoding_error(where.error()));
  options.where = std::move(*where);

  auto order_member = reader->next("orderBy");
  if (!order_member) return fail(decoding_error(order_member.error()));
  if (const json* order = *order_member; order != nullptr && !order->is_null()) {
    auto decoded = decode_order_by(*order);
    if (!decoded) return fail(decoded.error());
    options.order_by = std::move(*decoded);
  }

  auto limit = read_optional_i64(*reader, "limit");
  if (!limit) return fail(decoding_error(limit.error()));
  options.limit = *limit;

  if (auto done = reader->finish(); !done) return fail(decoding_error(done.error()));
  auto columns = decode_columns(value);
  if (!columns) return fail(columns.error());
  options.columns = std::move(*columns);
  auto compact = decode_compact(value);
  if (!compact) return fail(compact.error());
  options.compact = *compact;
  return options;
}

// True when some object anywhere in `value` has the member "field" with the text deleted_at:
// such a filter speaks of deleted rows itself, so the soft-delete clause stays out. Walks with an
// explicit stack so that deep nesting cannot exhaust the call stack.
bool names_deleted_at_field(const json& value) {
  // Holds pointers into `value` and copies nothing, so the tree must stay unchanged during the
  // walk. The order of visits doesn't matter, as one match settles the answer.
  std::vector<const json*> pending{&value};
  while (!pending.empty()) {
    const json* current = pending.back();
    pending.pop_back();
    if (current->is_object()) {
      if (const auto field = current->find("field"); field != current->end() && *field == "deleted_at") return true;
      for (const auto& member : current->items()) pending.push_back(&member.value());
    } else if (current->is_array()) {
      for (const json& element : *current) pending.push_back(&element);
    }
  }
  return false;
}

// "?,?,?" for the elements of `values`, each appended to the parameter list.
std::string bind_list(const json& values, std::vector<SqlValue>& params) {
  std::string placeholders;
  for (const json& element : values) {
    if (!placeholders.empty()) placeholders += ",";
    placeholders += "?";
    params.push_back(json_to_sql_value(element));
  }
  return placeholders;
}

// Renders a filter such as {"b": 1, "a": [2, 3]} as "a IN (?,?)" and "b = ?", with parameters 2,
// 3, 1. A null becomes IS NULL because "= NULL" is never true in SQL.
DbResult<std::vector<std::string>> object_form_clauses(const json& where, std::vector<SqlValue>& params) {
  std::vector<std::string> clauses;
  // nlohmann keeps object members in ascending byte order of their keys, the order wanted here.
  for (const auto& [key, value] : where.items()) {
    auto column = validate_identifier(key);
    if (!column) return fail(column.error());
    if (value.is_null()) {
      clauses.push_back(*column + " IS NULL");
    } else if (value.is_array()) {
      // An empty list can match no row, so it becomes a constant false clause and adds no
      // parameter.
      clauses.push_back(value.empty() ? "1 = 0" : *column + " IN (" + bind_list(value, params) + ")");
    } else {
      clauses.push_back(*column + " = ?");
      params.push_back(json_to_sql_value(value));
    }
  }
  return clauses;
}

// The operator goes into the text as it is, so it must come from the fixed literals in
// build_condition_sql and never from the filter.
std::string comparison(const std::string& column, std::string_view sql_operator, const json& value,
                       std::vector<SqlValue>& params) {
  params.push_back(json_to_sql_value(value));
  return column + " " + std::string(sql_operator) + " ?";
}

// Ignores surrounding whitespace and ASCII case: " Desc " counts as descending, while "descending"
// fails the length test and sorts ascending.
bool is_descending(const std::optional<std::string>& direction) {
  if (!direction) return false;
  const std::string_view trimmed = trim_unicode_whitespace(*direction);
  if (trimmed.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = trimmed[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != "desc"[i]) return false;
  }
  return true;
}

// "SELECT ... FROM t WHERE ..." shared by the row query and the count.
DbResult<std::string> filtered_statement(std::string_view head, std::string_view table, const QueryOptions& options,
                                         std::vector<SqlValue>& params) {
  // A table name can't be a bound parameter and is concatenated below, so it has to pass this
  // check first.
  if (auto allowed = validate_table_name(table); !allowed) return fail(allowed.error());
  std::string sql = std::string(head) + std::string(table);
  auto clauses = build_where_clause(table, options.where, params);
  if (!clauses) return fail(clauses.error());
  for (std::size_t i = 0; i < clauses->size(); ++i) {
    sql += i == 0 ? " WHERE " : " AND ";
    sql += (*clauses)[i];
  }
  return sql;
}

}  // namespace

// Has three outcomes: an error for malformed options, an empty optional when the arguments are no
// object or "options" is absent or null, and otherwise the decoded record.
DbResult<std::optional<QueryOptions>> decode_query_options(const json& args) {
  if (!args.is_object()) return std::optional<QueryOptions>{};
  const auto member = args.find("options");
  if (member == args.end() || member->is_null()) return std::optional<QueryOptions>{};
  auto options = decode_options_record(*member);
  if (!options) return fail(options.error());
  return std::optional<QueryOptions>(std::move(*options));
}

DbResult<QueryCondition> decode_query_condition(const json& value) { return decode_condition_at(value, 0); }

// Returns clauses meant to be joined with AND, and appends their values to `params` in clause
// order. A null filter adds no condition of its own. On failure `params` may already hold values
// from earlier elements, so a caller must drop it together with the error.
DbResult<std::vector<std::string>> build_where_clause(std::string_view table, const json& where,
                                                      std::vector<SqlValue>& params) {
  std::vector<std::string> clauses;
  bool names_deleted_at = false;
  if (!where.is_null()) {
    names_deleted_at = names_deleted_at_field(where);
    if (where.is_array()) {
      for (const json& element : where) {
        auto condition = decode_query_condition(element);
        if (!condition) return fail(condition.error());
        // An element written as a positional array has no "field" key for the walk above to find,
        // so its decoded field is checked too.
        if (condition->field == "deleted_at") names_deleted_at = true;
        auto clause = build_condition_sql(*condition, params);
        if (!clause) return fail(clause.error());
        clauses.push_back(std::move(*clause));
      }
    } else if (where.is_object()) {
      // In the object form the column is the key itself, as in {"deleted_at": null}, which the
      // search for a "field" member does not see.
      if (where.contains("deleted_at")) names_deleted_at = true;
      auto object_clauses = object_form_clauses(where, params);
      if (!object_clauses) return fail(object_clauses.error());
      clauses = std::move(*object_clauses);
    } else {
      return fail(DatabaseError::validation("Invalid where clause: must be object or array"));
    }
  }
  if (supports_soft_delete(table) && !names_deleted_at) clauses.emplace_back(kSoftDeleteClause);
  return clauses;
}

// Renders a group by recursion, or a single comparison. Members are visited left to right, so
// their parameters land in the order of their marks. There is no depth check here: a caller that
// builds conditions without decode_query_condition must bound the nesting itself.
DbResult<std::string> build_condition_sql(const QueryCondition& condition, std::vector<SqlValue>& params) {
  if (condition.type == "or" || condition.type == "and") {
    const bool is_or = *condition.type == "or";
    // An empty OR is false and an empty AND is true, the values that leave a surrounding group of
    // the same kind unchanged.
    if (condition.conditions.empty()) return std::string(is_or ? "1 = 0" : "1 = 1");
    std::string joined;
    for (const QueryCondition& member : condition.conditions) {
      auto clause = build_condition_sql(member, params);
      if (!clause) return fail(clause.error());
      if (!joined.empty()) joined += is_or ? " OR " : " AND ";
      joined += *clause;
    }
    // The parentheses keep an OR group whole when it is joined to other clauses, since AND binds
    // tighter in SQL.
    return "(" + joined + ")";
  }

  auto quoted = validate_identifier(condition.field);
  if (!quoted) return fail(quoted.error());
  const std::string& column = *quoted;
  const std::string op = condition.op.value_or("eq");
  const json& value = condition.value;

  if (op == "eq") return comparison(column, "=", value, params);
  if (op == "neq") return comparison(column, "!=", value, params);
  if (op == "gt") return comparison(column, ">", value, params);
  if (op == "gte") return comparison(column, ">=", value, params);
  if (op == "lt") return comparison(column, "<", value, params);
  if (op == "lte") return comparison(column, "<=", value, params);
  // The page escapes % and _ with a backslash before searching ("50\%" must not match "500").
  if (op == "like") return comparison(column, "LIKE", value, params) + " ESCAPE '\\'";
  if (op == "in") {
    // A value that is no array, such as 5, is treated like an empty list: "in" then matches
    // nothing and "notIn" below excludes nothing. Neither case adds a parameter.
    if (!value.is_array() || value.empty()) return std::string("1 = 0");
    return column + " IN (" + bind_list(value, params) + ")";
  }
  if (op == "notIn") {
    if (!value.is_array() || value.empty()) return std::string("1 = 1");
    return column + " NOT IN (" + bind_list(value, params) + ")";
  }
  if (op == "between") {
    // Both checks come before the first push, so value[0] and value[1] exist. Further elements are
    // ignored: [3, 9, 12] binds 3 and 9.
    if (!value.is_array()) return fail(DatabaseError::validation("between operator requires [low, high] array"));
    if (value.size() < 2) return fail(DatabaseError::validation("between operator requires 2 values"));
    params.push_back(json_to_sql_value(value[0]));
    params.push_back(json_to_sql_value(value[1]));
    return column + " BETWEEN ? AND ?";
  }
  if (op == "isNull") return column + " IS NULL";
  if (op == "isNotNull") return column + " IS NOT NULL";
  // Operator text not matched above falls back to equality, the same as a missing operator.
  return comparison(column, "=", value, params);
}

// "SELECT * FROM ", or the asked columns, each through the identifier rule.
DbResult<std::string> select_head(const std::vector<std::string>& columns) {
  // No list means every column; otherwise names keep the order asked for. They add no parameters,
  // so the filter's values still come first in the vector.
  if (columns.empty()) return std::string("SELECT * FROM ");
  std::string head = "SELECT ";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    auto column = validate_identifier(columns[i]);
    if (!column) return fail(column.error());
    if (i > 0) head += ",";
    head += *column;
  }
  return head + " FROM ";
}

// Builds the statement and also runs it. Clauses are appended in the order SQL demands: WHERE,
// ORDER BY, LIMIT.
DbResult<json> build_select_sql(sqlite3* db, std::string_view table, const QueryOptions& options) {
  std::vector<SqlValue> params;
  auto head = select_head(options.columns);
  if (!head) return fail(head.error());
  auto sql = filtered_statement(*head, table, options, params);
  if (!sql) return fail(sql.error());
  if (options.order_by) {
    auto column = validate_identifier(options.order_by->field);
    if (!column) return fail(column.error());
    *sql += " ORDER BY " + *column + (is_descending(options.order_by->direction) ? " DESC" : " ASC");
  }
  if (options.limit) {
    *sql += " LIMIT ?";
    // The limit's mark is the last in the text, so its value must be pushed after the filter's.
    // SQLite reads a negative limit as no limit.
    params.emplace_back(*options.limit);
  }
  auto stmt = prepare(db, *sql);
  if (!stmt) return fail(stmt.error());
  if (auto bound = bind_all(db, stmt->get(), params); !bound) return fail(bound.error());
  return options.compact ? collect_table(db, stmt->get()) : collect_rows(db, stmt->get());
}

// Counts the rows the filter matches and leaves out columns, order and limit, so the result can
// exceed the number of rows build_select_sql returns for the same options.
DbResult<std::int64_t> build_count_sql(sqlite3* db, std::string_view table, const QueryOptions& options) {
  std::vector<SqlValue> params;
  auto sql = filtered_statement("SELECT COUNT(*) as count FROM ", table, options, params);
  if (!sql) return fail(sql.error());
  auto stmt = prepare(db, *sql);
  if (!stmt) return fail(stmt.error());
  if (auto bound = bind_all(db, stmt->get(), params); !bound) return fail(bound.error());
  const int rc = sqlite3_step(stmt->get());
  // COUNT(*) without GROUP BY yields one row even for an empty table, so any other result code is
  // an error and not a count of zero.
  if (rc != SQLITE_ROW) return fail(DatabaseError::from_sqlite(db, rc));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt->get(), 0));
}

}  // namespace tamrix::core
