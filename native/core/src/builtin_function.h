// A built-in SQL function run on a private in-memory connection, for the checked forms that
// replace the built-in on our connections: after their check they hand the call on here, so the
// value is exactly the one SQLite builds.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/sqlite_handle.h"

namespace tamrix::core {

class BuiltinFunction {
 public:
  explicit BuiltinFunction(std::string name) : name_(std::move(name)) {}

  // Answers `context` with the built-in's value for these arguments, building none longer than
  // `length_limit`, and says the value's type (SQLITE_NULL, ...), or 0 when the call failed. The
  // connection it serves runs one statement at a time, so this runs one call at a time too.
  int run(sqlite3_context* context, int argc, sqlite3_value** argv, int length_limit);

  // Whether the built-in answers NULL for these arguments with the first one replaced by the text
  // `first`. Only a failure is answered on `context`, with false.
  bool answers_null_with_first(sqlite3_context* context, int argc, sqlite3_value** argv, std::string_view first,
                               int length_limit);

 private:
  // Runs the built-in; with a row the statement holds the value until it is reset, otherwise the
  // failure is answered on `context` and the statement already reset.
  sqlite3_stmt* evaluate(sqlite3_context* context, int argc, sqlite3_value** argv, const std::string_view* first,
                         int length_limit);
  void reset(sqlite3_stmt* stmt);

  std::string name_;
  Connection db_;                   // opened at first use
  std::vector<Statement> by_count_;  // one statement per argument count
};

// Frees a BuiltinFunction handed to sqlite3_create_function_v2 as its user data.
void destroy_builtin_function(void* builtin);

}  // namespace tamrix::core
