// The raw guard's reading of a statement's shape, for the rules that the word-level text rules
// cannot apply: the statement's real verb after a WITH clause, the WHERE that belongs to the
// statement itself (not one inside a subquery or a literal), whether that condition constrains
// anything, and where an upsert's rows come from. Comments, literals and quoted names are read
// the way SQLite reads them, so none of them can stand in for a keyword.
#pragma once

#include <string_view>

namespace tamrix::core {

enum class ShapeRefusal {
  None,
  Replace,              // REPLACE INTO as the real verb
  UnconstrainedDelete,  // no WHERE of its own, or one that constrains nothing
  UnconstrainedUpdate,
  UpsertFromSelect,     // ON CONFLICT ... DO UPDATE over rows that do not come from VALUES
};

// Only the first statement of the text is read (the guard refuses a second one before this).
ShapeRefusal screen_statement_shape(std::string_view sql);

}  // namespace tamrix::core
