#include "core/checked_search.h"

#include <memory>
#include <string>

#include "core/src/builtin_function.h"
#include "core/statement_deadline.h"

namespace tamrix::core {

namespace {

struct SearchFunction {
  const char* name;
  int arguments;
  bool by_set;  // the second argument is a set of characters (trim), else a pattern of bytes
};

constexpr SearchFunction kSearchFunctions[] = {
    {"trim", 2, true}, {"ltrim", 2, true}, {"rtrim", 2, true}, {"instr", 2, false}, {"replace", 3, false},
};

// The characters of a text as trim() splits them: a lead byte and the continuation bytes after it.
std::int64_t character_count(sqlite3_value* value) {
  const auto* text = sqlite3_value_text(value);
  const int bytes = sqlite3_value_bytes(value);
  std::int64_t count = 0;
  for (int i = 0; i < bytes; ++i) {
    if ((text[i] & 0xC0) != 0x80) ++count;
  }
  return count;
}

struct CheckedSearch {
  const SearchFunction* function;
  BuiltinFunction builtin;
};

void checked_search(sqlite3_context* context, int argc, sqlite3_value** argv) {
  // One expression may call these many times between two looks of the statement's time limit.
  if (StatementDeadline::current_expired()) return sqlite3_result_error_code(context, SQLITE_INTERRUPT);
  auto* checked = static_cast<CheckedSearch*>(sqlite3_user_data(context));
  const SearchFunction* function = checked->function;
  const int limit = sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LENGTH, -1);
  if (argc >= 2) {
    const std::int64_t text = sqlite3_value_bytes(argv[0]);
    const std::int64_t pattern =
        function->by_set ? character_count(argv[1]) : static_cast<std::int64_t>(sqlite3_value_bytes(argv[1]));
    // Past 2^31 bytes each, no product overflows 64 bits.
    if (pattern > 0 && text * pattern > kMaxSearchComparisons) {
      const std::string asked =
          function->by_set ? "to trim " + std::to_string(text) + " bytes by a set of " + std::to_string(pattern) +
                                 " characters"
                           : "to search " + std::to_string(text) + " bytes for a pattern of " +
                                 std::to_string(pattern) + " bytes";
      const std::string message = std::string(function->name) + "() was asked " + asked +
                                  "; one call may make at most " + std::to_string(kMaxSearchComparisons) +
                                  " comparisons";
      sqlite3_result_error(context, message.c_str(), -1);
      return sqlite3_result_error_code(context, SQLITE_TOOBIG);
    }
  }
  checked->builtin.run(context, argc, argv, limit);
}

void destroy_checked_search(void* checked) {
  // Owned by SQLite from registration until here.
  std::unique_ptr<CheckedSearch>(static_cast<CheckedSearch*>(checked)).reset();
}

}  // namespace

DbStatus install_checked_search(sqlite3* db) {
  // Deterministic and innocuous as the built-ins are, so schema expressions using them still work.
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  for (const SearchFunction& function : kSearchFunctions) {
    auto checked = std::make_unique<CheckedSearch>(CheckedSearch{&function, BuiltinFunction(function.name)});
    const int rc = sqlite3_create_function_v2(db, function.name, function.arguments, kFlags, checked.get(),
                                              &checked_search, nullptr, nullptr, &destroy_checked_search);
    // On failure SQLite has already called destroy_checked_search.
    checked.release();
    if (rc != SQLITE_OK) return fail(DatabaseError::from_sqlite(db, rc));
  }
  return {};
}

}  // namespace tamrix::core
