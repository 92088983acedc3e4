// The screen every raw statement from the page passes before it reaches the connection,
// and the execution of a statement that passed.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/sanitize.h"
#include "core/unicode_text.h"

namespace tamrix::core {

namespace {

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_word_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// ---- The guard's views of the statement -------------------------------------------------

// Every single-quoted literal becomes '' ("it''s" keeps the literal open); a literal that is
// never closed swallows the rest. Only used to find the statement separators.
std::string blank_literals(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  size_t i = 0;
  while (i < sql.size()) {
    if (sql[i] != '\'') {
      out.push_back(sql[i++]);
      continue;
    }
    out.append("''");
    ++i;
    while (i < sql.size()) {
      if (sql[i] == '\'') {
        if (i + 1 < sql.size() && sql[i + 1] == '\'') {
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      ++i;
    }
  }
  return out;
}

size_t count_statements(std::string_view blanked) {
  size_t count = 0;
  size_t start = 0;
  for (;;) {
    const size_t semicolon = blanked.find(';', start);
    const std::string_view piece = blanked.substr(start, semicolon == std::string_view::npos
                                                             ? std::string_view::npos
                                                             : semicolon - start);
    if (!trim_unicode_whitespace(piece).empty()) ++count;
    if (semicolon == std::string_view::npos) return count;
    start = semicolon + 1;
  }
}

// Words separated by single blanks, ASCII letters in capitals, literals kept.
std::string normal_form(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  bool pending_blank = false;
  for (size_t i = 0; i < sql.size();) {
    const Utf8Char c = decode_utf8_at(sql, i);
    if (c.valid && is_unicode_whitespace(c.code)) {
      pending_blank = !out.empty();
    } else {
      if (pending_blank) out.push_back(' ');
      pending_blank = false;
      for (size_t k = 0; k < c.length; ++k) out.push_back(ascii_upper(sql[i + k]));
    }
    i += c.length;
  }
  return out;
}

bool contains_word(std::string_view text, std::string_view word) {
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const size_t after = at + word.size();
    const bool starts = at == 0 || !is_word_byte(text[at - 1]);
    const bool ends = after == text.size() || !is_word_byte(text[after]);
    if (starts && ends) return true;
  }
  return false;
}

DbStatus refuse(const char* what) {
  return fail(DatabaseError::unauthorized(std::string("Unauthorized database operation: ") + what));
}

// SELECT and WITH answer rows; everything else answers a write result.
bool is_query(std::string_view sql) {
  const std::string_view rest = trim_leading_unicode_whitespace(sql);
  const auto begins = [&](std::string_view word) {
    if (rest.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      if (ascii_upper(rest[i]) != word[i]) return false;
    }
    return true;
  };
  return begins("SELECT") || begins("WITH");
}

}  // namespace

DbStatus guard_raw_sql(std::string_view sql) {
  const std::string_view trimmed = trim_unicode_whitespace(sql);
  if (trimmed.empty()) return fail(DatabaseError::validation("Invalid SQL command"));

  // A semicolon inside a literal does not separate statements; a trailing one is harmless.
  if (count_statements(blank_literals(trimmed)) >= 2) return refuse("Multi-statement execution is prohibited");

  // The word search deliberately covers literals, quoted names and comments too.
  const std::string normal = normal_form(sql);
  const std::string_view text = normal;
  for (std::string_view word : {"DROP", "ALTER", "ATTACH", "DETACH", "VACUUM"}) {
    if (contains_word(text, word)) return refuse("DDL and administrative SQL commands are prohibited via IPC");
  }
  if (text.find("INSERT OR REPLACE") != std::string_view::npos || text.starts_with("REPLACE INTO")) {
    return refuse("INSERT OR REPLACE is prohibited");
  }
  const bool has_where = text.find(" WHERE ") != std::string_view::npos;
  if (text.starts_with("DELETE FROM") && !has_where) return refuse("Unconstrained DELETE is prohibited");
  if (text.starts_with("UPDATE") && !has_where) return refuse("Unconstrained UPDATE is prohibited");
  if (text.starts_with("PRAGMA") && !text.starts_with("PRAGMA WAL_CHECKPOINT")) {
    return refuse("Arbitrary PRAGMA is prohibited");
  }
  return {};
}

DbResult<nlohmann::json> execute_raw_sql(sqlite3* db, std::string_view sql, const std::vector<nlohmann::json>& params) {
  const bool query = is_query(sql);

  std::vector<SqlValue> values;
  values.reserve(params.size());
  for (const auto& param : params) values.push_back(json_to_sql_value(param));

  // Only the first statement is ever prepared: text after it is never run, whatever the guard saw.
  auto stmt = prepare(db, sql);
  if (!stmt) return fail(stmt.error());
  if (!*stmt) return fail(DatabaseError::sqlite("the text holds no SQL statement"));
  if (auto bound = bind_all(db, stmt->get(), values); !bound) return fail(bound.error());

  if (query) return collect_rows(db, stmt->get());
  // Result rows of a non-query (a checkpoint's status, a RETURNING clause) are discarded.
  if (auto done = run_to_completion(db, stmt->get()); !done) return fail(done.error());
  return write_result_json(db);
}

}  // namespace tamrix::core
