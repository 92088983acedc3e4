// Whether the WHERE of a DELETE or UPDATE from the page limits the rows it reaches, judged on the
// parsed condition rather than its text. Every branch of an OR must tie a column of the target
// table to a value from outside the table: a literal, a bound parameter, an expression of those,
// or a subquery over other tables. A subquery over the target under any name (schema prefix,
// quoted, a WITH table that reads it) is the target itself; a branch with no column of the
// target is constant and makes the whole condition constant. An AND holds when one of its terms
// holds. What cannot be parsed does not hold.
//
// A subquery is from outside only when none of its columns can be the outer row's. A bare column
// resolves to the nearest enclosing query that has it; without a schema, a query reading a real
// table may have any column, but one with no FROM, or reading only derived tables, VALUES or WITH
// tables (whose columns the statement itself names), has only those. A bare column that none of
// the enclosing queries of the subquery can have is the target row's: `id IN (SELECT id)`.
//
// What a rule on the statement alone cannot decide: a tie that matches every row because of the
// data (`id LIKE '%'`, `rowid >= 0`, `id <> 'none'`, `deleted_at IS NULL`), and a subquery whose
// bare column names the target's column because the subquery's own real table lacks it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/src/sql_tokens.h"

namespace tamrix::core {

// A table of the statement's leading WITH clause.
struct WithTable {
  std::string name;
  std::vector<std::string> columns;  // the listed columns; empty when the clause lists none
  size_t body_begin = 0;             // its query, tokens[body_begin, body_end)
  size_t body_end = 0;
};

struct ConditionScope {
  // The target table's name and its alias (capitals): what a qualified column of the target is
  // qualified with.
  std::vector<std::string> target_names;
  // Every name whose rows are the target's rows: the target names and the WITH tables that read it.
  std::vector<std::string> same_table_names;
  // False when an UPDATE ... FROM joins a table whose columns are unknown: a bare name may be its.
  bool bare_names_are_target = true;
  // Columns and names of the UPDATE ... FROM tables that are known.
  std::vector<std::string> other_columns;
  std::vector<std::string> other_tables;
  // The statement's WITH tables: a subquery reading only these has only their columns.
  std::vector<WithTable> with_tables;
};

// Judges the condition held by tokens[begin, end).
bool condition_limits_rows(const std::vector<SqlToken>& tokens, size_t begin, size_t end, const ConditionScope& scope);

// Whether tokens[begin, end) name any of `names` (a read of, or a reference to, those tables).
bool mentions_any(const std::vector<SqlToken>& tokens, size_t begin, size_t end, const std::vector<std::string>& names);

// The index of the Close that ends the group opened at tokens[open], or tokens.size().
size_t matching_close(const std::vector<SqlToken>& tokens, size_t open);

}  // namespace tamrix::core
