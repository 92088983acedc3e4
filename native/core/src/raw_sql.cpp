// The screen every raw statement from the page passes before it reaches the connection,
// and the execution of a statement that passed.
//
// The text rules see the statement as written. Three further screens only ever refuse more:
// the rules on the beginning and the WHERE are applied again to the text SQLite will actually
// parse (comments gone, leading empty statements skipped), then to the statement's shape (its
// real verb after a WITH clause, its own WHERE and whether that constrains anything, an
// upsert's source), and while the statement is prepared an authorizer refuses by kind what no
// text rule can see (a pragma, attach, drop, new table or persistent code hidden in a literal
// or a comment).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode_text.h"
#include "core/sanitize.h"
#include "core/src/statement_shape.h"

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

// The statement as SQLite parses it: every comment becomes one blank (SQLite reads a comment
// as white space), quoted literals and quoted names are kept whole, and the empty statements
// SQLite skips at the start are dropped.
std::string without_comments(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  size_t i = 0;
  const auto copy_quoted = [&](char close) {
    out.push_back(sql[i++]);
    while (i < sql.size()) {
      const char c = sql[i++];
      out.push_back(c);
      if (c != close) continue;
      if (close != ']' && i < sql.size() && sql[i] == close) {  // a doubled quote stays inside
        out.push_back(sql[i++]);
        continue;
      }
      return;
    }
  };
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      copy_quoted(c);
    } else if (c == '[') {
      copy_quoted(']');
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      const size_t end = sql.find('\n', i);
      i = end == std::string_view::npos ? sql.size() : end;
      out.push_back(' ');
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      const size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
      out.push_back(' ');
    } else {
      out.push_back(c);
      ++i;
    }
  }
  // SQLite skips empty statements before the first real one.
  std::string_view rest = out;
  for (;;) {
    rest = trim_leading_unicode_whitespace(rest);
    if (rest.empty() || rest.front() != ';') break;
    rest.remove_prefix(1);
  }
  return std::string(rest);
}

DbStatus refuse(const char* what) {
  return fail(DatabaseError::unauthorized(std::string("Unauthorized database operation: ") + what));
}

// Whether the statement's text, after leading white space, starts with `word` (upper case).
bool begins_with(std::string_view sql, std::string_view word) {
  const std::string_view rest = trim_leading_unicode_whitespace(sql);
  if (rest.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (ascii_upper(rest[i]) != word[i]) return false;
  }
  return true;
}

// SELECT and WITH answer rows; everything else answers a write result.
bool is_query(std::string_view sql) { return begins_with(sql, "SELECT") || begins_with(sql, "WITH"); }

constexpr const char* kDdlRefusal = "DDL and administrative SQL commands are prohibited via IPC";
constexpr const char* kReplaceRefusal = "INSERT OR REPLACE is prohibited";
constexpr const char* kDeleteRefusal = "Unconstrained DELETE is prohibited";
constexpr const char* kUpdateRefusal = "Unconstrained UPDATE is prohibited";
constexpr const char* kPragmaRefusal = "Arbitrary PRAGMA is prohibited";
constexpr const char* kUpsertRefusal = "INSERT ... SELECT with ON CONFLICT DO UPDATE is prohibited";
constexpr const char* kUpdateOrReplaceRefusal = "UPDATE OR REPLACE is prohibited";
constexpr const char* kIndexRefusal =
    "Only plain indexes on table columns may be created (no UNIQUE, expression or WHERE)";

// The rules again on the statement's real verb and its own WHERE (see statement_shape.h).
DbStatus screen_shape(std::string_view sql) {
  switch (screen_statement_shape(sql)) {
    case ShapeRefusal::None: return {};
    case ShapeRefusal::Replace: return refuse(kReplaceRefusal);
    case ShapeRefusal::UnconstrainedDelete: return refuse(kDeleteRefusal);
    case ShapeRefusal::UnconstrainedUpdate: return refuse(kUpdateRefusal);
    case ShapeRefusal::UpsertFromSelect: return refuse(kUpsertRefusal);
    case ShapeRefusal::UpdateOrReplace: return refuse(kUpdateOrReplaceRefusal);
    case ShapeRefusal::IndexNotPlain: return refuse(kIndexRefusal);
  }
  return {};
}

// The rules on the statement's beginning and its WHERE, over one normal form.
DbStatus screen_beginning(std::string_view text) {
  if (text.find("INSERT OR REPLACE") != std::string_view::npos || text.starts_with("REPLACE INTO")) {
    return refuse(kReplaceRefusal);
  }
  const bool has_where = text.find(" WHERE ") != std::string_view::npos;
  if (text.starts_with("DELETE FROM") && !has_where) return refuse(kDeleteRefusal);
  if (text.starts_with("UPDATE") && !has_where) return refuse(kUpdateRefusal);
  if (text.starts_with("PRAGMA") && !text.starts_with("PRAGMA WAL_CHECKPOINT")) return refuse(kPragmaRefusal);
  return {};
}

bool equals_ignoring_ascii_case(const char* text, std::string_view expected) {
  if (text == nullptr) return false;
  const std::string_view given(text);
  if (given.size() != expected.size()) return false;
  for (size_t i = 0; i < given.size(); ++i) {
    if (ascii_upper(given[i]) != ascii_upper(expected[i])) return false;
  }
  return true;
}

// Installed on the connection while one raw statement lives. It refuses only while the
// statement is prepared: the statements SQLite prepares for itself while running it (the
// pragma table functions read their pragma that way) are not the page's text.
class RawStatementAuthorizer {
 public:
  explicit RawStatementAuthorizer(sqlite3* db) : db_(db) { sqlite3_set_authorizer(db_, &authorize, this); }
  ~RawStatementAuthorizer() { sqlite3_set_authorizer(db_, nullptr, nullptr); }
  RawStatementAuthorizer(const RawStatementAuthorizer&) = delete;
  RawStatementAuthorizer& operator=(const RawStatementAuthorizer&) = delete;

  void prepared() { enforcing_ = false; }
  // The refusal's message when the prepare was refused by kind.
  const char* refusal() const { return refusal_; }

 private:
  static int authorize(void* self_ptr, int action, const char* first, const char* second, const char*,
                       const char*) {
    auto* self = static_cast<RawStatementAuthorizer*>(self_ptr);
    if (!self->enforcing_) return SQLITE_OK;
    const char* refusal = refusal_for(action, first, second);
    if (refusal == nullptr) return SQLITE_OK;
    if (self->refusal_ == nullptr) self->refusal_ = refusal;
    return SQLITE_DENY;
  }

  static const char* refusal_for(int action, const char* first, const char* second) {
    switch (action) {
      case SQLITE_PRAGMA:
        return equals_ignoring_ascii_case(first, "wal_checkpoint") ? nullptr : kPragmaRefusal;
      case SQLITE_FUNCTION:
        // Answers a native address with one argument and installs one with two.
        return equals_ignoring_ascii_case(second, "fts3_tokenizer") ? kDdlRefusal : nullptr;
      case SQLITE_ATTACH:  // VACUUM reaches the database through an attach as well
      case SQLITE_DETACH:
      case SQLITE_ALTER_TABLE:
      case SQLITE_DROP_INDEX:
      case SQLITE_DROP_TABLE:
      case SQLITE_DROP_TEMP_INDEX:
      case SQLITE_DROP_TEMP_TABLE:
      case SQLITE_DROP_TEMP_TRIGGER:
      case SQLITE_DROP_TEMP_VIEW:
      case SQLITE_DROP_TRIGGER:
      case SQLITE_DROP_VIEW:
      case SQLITE_DROP_VTABLE:
      // New tables are schema changes like the ones above; the page only ever adds indexes.
      case SQLITE_CREATE_TABLE:
      case SQLITE_CREATE_TEMP_TABLE:
      // Persistent code: it would run later, outside every screen.
      case SQLITE_CREATE_TRIGGER:
      case SQLITE_CREATE_TEMP_TRIGGER:
      case SQLITE_CREATE_VIEW:
      case SQLITE_CREATE_TEMP_VIEW:
      case SQLITE_CREATE_VTABLE:
        return kDdlRefusal;
      default:
        return nullptr;
    }
  }

  sqlite3* db_;
  bool enforcing_ = true;
  const char* refusal_ = nullptr;
};

}  // namespace

bool ends_or_begins_transaction(std::string_view sql) {
  return begins_with(sql, "ROLLBACK") || begins_with(sql, "SAVEPOINT") || begins_with(sql, "BEGIN");
}

DbStatus guard_raw_sql(std::string_view sql) {
  const std::string_view trimmed = trim_unicode_whitespace(sql);
  if (trimmed.empty()) return fail(DatabaseError::validation("Invalid SQL command"));

  // A semicolon inside a literal does not separate statements; a trailing one is harmless.
  if (count_statements(blank_literals(trimmed)) >= 2) return refuse("Multi-statement execution is prohibited");

  // The word search deliberately covers literals, quoted names and comments too.
  const std::string normal = normal_form(sql);
  const std::string_view text = normal;
  for (std::string_view word : {"DROP", "ALTER", "ATTACH", "DETACH", "VACUUM"}) {
    if (contains_word(text, word)) return refuse(kDdlRefusal);
  }
  if (auto passed = screen_beginning(text); !passed) return passed;
  // Again over the text SQLite parses, so a comment can neither hide the beginning
  // ("/**/PRAGMA ...") nor stand in for the WHERE ("DELETE FROM t -- WHERE ...").
  if (auto passed = screen_beginning(normal_form(without_comments(sql))); !passed) return passed;
  return screen_shape(sql);
}

DbResult<nlohmann::json> execute_raw_sql(sqlite3* db, std::string_view sql, const std::vector<nlohmann::json>& params) {
  const bool query = is_query(sql);

  std::vector<SqlValue> values;
  values.reserve(params.size());
  for (const auto& param : params) values.push_back(json_to_sql_value(param));

  // Only the first statement is ever prepared: text after it is never run, whatever the guard saw.
  RawStatementAuthorizer authorizer(db);
  auto stmt = prepare(db, sql);
  if (!stmt) {
    if (authorizer.refusal() != nullptr) return fail(refuse(authorizer.refusal()).error());
    return fail(stmt.error());
  }
  authorizer.prepared();
  if (!*stmt) return fail(DatabaseError::sqlite("the text holds no SQL statement"));
  if (auto bound = bind_all(db, stmt->get(), values); !bound) return fail(bound.error());

  if (query) {
    if (sqlite3_stmt_readonly(stmt->get())) return collect_rows(db, stmt->get());
    // A write that answers rows (WITH ... INSERT ... RETURNING) has made all its changes by the
    // time its answer is refused (too large, stopped): an error answer must mean nothing was
    // written, so the write is undone with the answer.
    if (auto opened = exec_batch(db, "SAVEPOINT tamrix_raw_answer"); !opened) return fail(opened.error());
    auto rows = collect_rows(db, stmt->get());
    if (!rows) {
      sqlite3_reset(stmt->get());
      (void)exec_batch(db, "ROLLBACK TO tamrix_raw_answer");
    }
    (void)exec_batch(db, "RELEASE tamrix_raw_answer");
    return rows;
  }
  // Result rows of a non-query (a checkpoint's status, a RETURNING clause) are discarded.
  if (auto done = run_to_completion(db, stmt->get()); !done) return fail(done.error());
  return write_result_json(db);
}

}  // namespace tamrix::core
