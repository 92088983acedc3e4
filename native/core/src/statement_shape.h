// The raw guard's reading of a statement's shape, for the rules that the word-level text rules
// cannot apply: the statement's real verb after a WITH clause, the WHERE that belongs to the
// statement itself (not one inside a subquery or a literal) and whether it limits the rows it
// reaches (where_judge.h), where an upsert's rows come from, and whether a new index is a plain
// one. Comments, literals and quoted names are read the way SQLite reads them, so none of them
// can stand in for a keyword.
#pragma once

#include <string_view>

namespace tamrix::core {

enum class ShapeRefusal {
  None,
  Replace,              // REPLACE INTO as the real verb
  UpdateOrReplace,      // UPDATE OR REPLACE: a changed key deletes the row that held it
  UnconstrainedDelete,  // no WHERE of its own, or one that does not limit the rows
  UnconstrainedUpdate,
  UpsertFromSelect,     // ON CONFLICT ... DO UPDATE over rows that do not come from VALUES
  IndexNotPlain,        // UNIQUE, an expression or a WHERE: such an index can refuse every later write
};

// Only the first statement of the text is read (the guard refuses a second one before this).
ShapeRefusal screen_statement_shape(std::string_view sql);

}  // namespace tamrix::core
