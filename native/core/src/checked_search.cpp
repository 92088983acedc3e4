#include "core/checked_search.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "core/src/builtin_function.h"
#include "core/src/like_match.h"
#include "core/statement_deadline.h"

namespace tamrix::core {

namespace {

// What a function does with its pattern, for the count of its work and the message.
enum class Search {
  Trim,   // the pattern is a set of characters each compared at every end character
  Find,   // the pattern's bytes are compared at every place of the text
  Match,  // LIKE and GLOB: the pattern's characters, after a wildcard, at every place of the text
};

struct SearchFunction {
  const char* name;
  int arguments;
  int text;     // which argument is the text searched
  int pattern;  // which argument is the pattern
  Search search;
  bool like = false;  // like(): a search box's pattern is answered here, see answered_like()
};

// like() and glob() take the pattern first: `x LIKE p` calls like(p, x).
constexpr SearchFunction kSearchFunctions[] = {
    {"trim", 2, 0, 1, Search::Trim},  {"ltrim", 2, 0, 1, Search::Trim},   {"rtrim", 2, 0, 1, Search::Trim},
    {"instr", 2, 0, 1, Search::Find}, {"replace", 3, 0, 1, Search::Find}, {"like", 2, 1, 0, Search::Match, true},
    {"like", 3, 1, 0, Search::Match, true}, {"glob", 2, 1, 0, Search::Match},
};

std::string asked_for(Search search, std::int64_t text, std::int64_t pattern) {
  const std::string n = std::to_string(text);
  const std::string m = std::to_string(pattern);
  switch (search) {
    case Search::Trim: return "to trim " + n + " bytes by a set of " + m + " characters";
    case Search::Find: return "to search " + n + " bytes for a pattern of " + m + " bytes";
    case Search::Match: return "to match " + n + " bytes against a pattern of " + m + " characters";
  }
  return {};
}

// The characters of a text as trim() and LIKE read them: a lead byte and the continuation bytes
// after it.
std::int64_t character_count(sqlite3_value* value) {
  const auto* text = sqlite3_value_text(value);
  const int bytes = sqlite3_value_bytes(value);
  std::int64_t count = 0;
  for (int i = 0; i < bytes; ++i) {
    if ((text[i] & 0xC0) != 0x80) ++count;
  }
  return count;
}

// A search box's LIKE (texts, an ASCII pattern, one plain escape character) answered at once.
// Handed to the built-in on the private connection, each of a list's rows cost a statement of
// its own there: a directory search took four times SQLite's own LIKE. Anything else is still
// the built-in's, including its refusal of a pattern past SQLite's LIKE pattern limit.
bool answered_like(sqlite3_context* context, int argc, sqlite3_value** argv) {
  sqlite3_value* pattern = argv[0];
  sqlite3_value* text = argv[1];
  if (sqlite3_value_type(pattern) != SQLITE_TEXT || sqlite3_value_type(text) != SQLITE_TEXT) return false;
  char escape = 0;
  if (argc == 3) {
    if (sqlite3_value_type(argv[2]) != SQLITE_TEXT) return false;
    const auto* given = reinterpret_cast<const char*>(sqlite3_value_text(argv[2]));
    if (sqlite3_value_bytes(argv[2]) != 1) return false;
    escape = given[0];
    if (escape == '%' || escape == '_' || escape == '\0' || static_cast<unsigned char>(escape) >= 0x80) return false;
  }
  const auto* pattern_text = reinterpret_cast<const char*>(sqlite3_value_text(pattern));
  const int pattern_bytes = sqlite3_value_bytes(pattern);
  if (pattern_bytes > sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)) {
    return false;
  }
  const auto* searched = reinterpret_cast<const char*>(sqlite3_value_text(text));
  const auto matched = like_ascii_pattern(std::string_view(pattern_text, static_cast<std::size_t>(pattern_bytes)),
                                          std::string_view(searched, static_cast<std::size_t>(sqlite3_value_bytes(text))),
                                          escape);
  if (!matched) return false;
  sqlite3_result_int(context, *matched ? 1 : 0);
  return true;
}

std::atomic<std::uint64_t> handed_on{0};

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
  if (argc == function->arguments) {
    const std::int64_t text = sqlite3_value_bytes(argv[function->text]);
    sqlite3_value* pattern_value = argv[function->pattern];
    const std::int64_t pattern = function->search == Search::Find
                                     ? static_cast<std::int64_t>(sqlite3_value_bytes(pattern_value))
                                     : character_count(pattern_value);
    // Below 2^31 bytes each, no product overflows 64 bits.
    const std::int64_t most = function->search == Search::Find ? kMaxByteComparisons : kMaxCharacterComparisons;
    if (pattern > 0 && text * pattern > most) {
      const std::string message = std::string(function->name) + "() was asked " +
                                  asked_for(function->search, text, pattern) +
                                  "; one call may make at most " + std::to_string(most) +
                                  " comparisons";
      sqlite3_result_error(context, message.c_str(), -1);
      return sqlite3_result_error_code(context, SQLITE_TOOBIG);
    }
  }
  if (function->like && answered_like(context, argc, argv)) return;
  handed_on.fetch_add(1, std::memory_order_relaxed);
  checked->builtin.run(context, argc, argv, limit);
}

void destroy_checked_search(void* checked) {
  // Owned by SQLite from registration until here.
  std::unique_ptr<CheckedSearch>(static_cast<CheckedSearch*>(checked)).reset();
}

}  // namespace

std::uint64_t search_calls_handed_on_for_test() { return handed_on.load(); }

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
