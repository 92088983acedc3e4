// The screen every raw statement from the page passes before it reaches the connection,
// and the execution of a statement that passed.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/sanitize.h"

namespace tamrix::core {

namespace {

// ---- Unicode white space over UTF-8 text ----------------------------------------------

struct CodePoint {
  std::uint32_t value;  // kInvalid for a byte that does not start a well-formed sequence
  size_t length;        // bytes taken from the text (1 for an invalid byte)
};
constexpr std::uint32_t kInvalid = 0xFFFFFFFF;

CodePoint decode_at(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return {lead, 1};
  size_t length = 0;
  std::uint32_t min = 0;
  if ((lead & 0xE0) == 0xC0) { length = 2; min = 0x80; }
  else if ((lead & 0xF0) == 0xE0) { length = 3; min = 0x800; }
  else if ((lead & 0xF8) == 0xF0) { length = 4; min = 0x10000; }
  else return {kInvalid, 1};
  if (i + length > text.size()) return {kInvalid, 1};
  std::uint32_t value = lead & (0xFFu >> (length + 1));
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {kInvalid, 1};
    value = (value << 6) | (byte(i + k) & 0x3Fu);
  }
  if (value < min || value > 0x10FFFF) return {kInvalid, 1};
  return {value, length};
}

// The characters with the Unicode White_Space property.
bool is_unicode_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_leading_space(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const CodePoint c = decode_at(text, i);
    if (!is_unicode_space(c.value)) break;
    i += c.length;
  }
  return text.substr(i);
}

std::string_view trim_space(std::string_view text) {
  text = trim_leading_space(text);
  // Walk forward so multi-byte characters are decoded from their first byte.
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    const CodePoint c = decode_at(text, i);
    i += c.length;
    if (!is_unicode_space(c.value)) end = i;
  }
  return text.substr(0, end);
}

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
    if (!trim_space(piece).empty()) ++count;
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
    const CodePoint c = decode_at(sql, i);
    if (is_unicode_space(c.value)) {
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
  const std::string_view rest = trim_leading_space(sql);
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
  const std::string_view trimmed = trim_space(sql);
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
