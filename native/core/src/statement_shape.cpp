/*
 * Decides from the tokens alone whether a statement has one of the refused shapes.
 * screen_statement_shape drops leading semicolons, tokenizes the first statement and sends CREATE
 * INDEX to is_plain_index; otherwise read_with_clause finds the real verb, which picks the check.
 * UPDATE and DELETE go to screen_write, which collects the names the target goes by and the
 * columns other tables bring into a ConditionScope, then has condition_limits_rows judge the
 * WHERE. Keywords are compared in upper case, and token depth tells the statement's own words from
 * those inside parentheses.
 */
#include "core/src/statement_shape.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/unicode_text.h"
#include "core/src/sql_tokens.h"
#include "core/src/where_judge.h"

namespace tamrix::core {
namespace {

using Tokens = std::vector<SqlToken>;

bool is_top_word(const SqlToken& token, std::string_view word) { return token.depth == 0 && is_word(token, word); }

// Accepts any Word, keywords included, so a caller has to rule out the keywords that matter at
// that position.
bool is_name(const Tokens& tokens, size_t at) {
  return at < tokens.size() && (tokens[at].kind == TokenKind::Word || tokens[at].kind == TokenKind::Name);
}

bool is_word_at(const Tokens& tokens, size_t at, std::string_view word) {
  return at < tokens.size() && is_word(tokens[at], word);
}

// One table of a leading WITH clause.
struct CommonTable {
  std::string name;
  std::vector<std::string> columns;  // empty when the clause lists none
  size_t body_begin = 0;
  size_t body_end = 0;
};

struct WithClause {
  std::vector<CommonTable> tables;
  size_t verb = 0;  // the statement proper begins here
  // When false, tables is empty and verb comes from a plain search; screen_write then refuses
  // without judging the WHERE.
  bool readable = true;
};

// WITH [RECURSIVE] name [(columns)] AS [NOT] [MATERIALIZED] (body), ... then the statement.
WithClause read_with_clause(const Tokens& tokens) {
  WithClause with;
  if (tokens.empty() || !is_word(tokens[0], "WITH")) return with;
  size_t i = 1;
  if (is_word_at(tokens, i, "RECURSIVE")) ++i;
  for (;;) {
    CommonTable table;
    if (!is_name(tokens, i)) break;
    table.name = tokens[i++].text;
    if (i < tokens.size() && tokens[i].kind == TokenKind::Open) {
      // An unmatched parenthesis gives tokens.size(), so i ends up past the end and the
      // bounds-checked AS test below leaves the loop.
      const size_t close = matching_close(tokens, i);
      for (size_t k = i + 1; k < close; ++k) {
        if (is_name(tokens, k)) table.columns.push_back(tokens[k].text);
      }
      i = close + 1;
    }
    if (!is_word_at(tokens, i, "AS")) break;
    ++i;
    if (is_word_at(tokens, i, "NOT")) ++i;
    if (is_word_at(tokens, i, "MATERIALIZED")) ++i;
    if (i >= tokens.size() || tokens[i].kind != TokenKind::Open) break;
    const size_t close = matching_close(tokens, i);
    if (close >= tokens.size()) break;
    table.body_begin = i + 1;
    table.body_end = close;
    with.tables.push_back(std::move(table));
    i = close + 1;
    if (i < tokens.size() && is_punct(tokens[i], ",")) {
      ++i;
      continue;
    }
    // May equal tokens.size() when nothing follows the clause; the caller checks this before
    // reading the verb.
    with.verb = i;
    return with;
  }
  // Not a WITH clause SQLite would accept either; the verb is the first top-level one.
  with.readable = false;
  with.tables.clear();
  for (size_t k = 1; k < tokens.size(); ++k) {
    if (tokens[k].depth != 0 || tokens[k].kind != TokenKind::Word) continue;
    const std::string& w = tokens[k].text;
    if (w == "SELECT" || w == "INSERT" || w == "UPDATE" || w == "DELETE" || w == "REPLACE" || w == "VALUES") {
      with.verb = k;
      return with;
    }
  }
  with.verb = tokens.size();
  return with;
}

// An upsert may update only rows its own VALUES name; rows from a SELECT can name every row.
bool upsert_from_values(const Tokens& tokens, size_t verb) {
  // The search starts after INTO and stays at depth 0, so a column list or a nested SELECT cannot
  // decide. In `INSERT INTO t (a) VALUES (1) ON CONFLICT ...` the first deciding word is VALUES.
  size_t into = verb;
  while (into < tokens.size() && !is_top_word(tokens[into], "INTO")) ++into;
  for (size_t i = into + 1; i < tokens.size(); ++i) {
    if (tokens[i].depth != 0 || tokens[i].kind != TokenKind::Word) continue;
    const std::string& w = tokens[i].text;
    if (w == "VALUES") return true;
    if (w == "SELECT" || w == "WITH" || w == "DEFAULT") return false;
  }
  return false;
}

// Requires UPDATE right after a top-level DO, so DO NOTHING does not count.
bool has_do_update(const Tokens& tokens, size_t verb) {
  for (size_t i = verb; i + 1 < tokens.size(); ++i) {
    if (is_top_word(tokens[i], "DO") && is_word(tokens[i + 1], "UPDATE")) return true;
  }
  return false;
}

// Words that may not name an indexed column: they stand for values.
bool names_a_column(const Tokens& tokens, size_t at) {
  if (at >= tokens.size()) return false;
  if (tokens[at].kind == TokenKind::Name) return true;
  if (tokens[at].kind != TokenKind::Word) return false;
  constexpr std::array<std::string_view, 10> kNotColumns = {
      "NULL", "TRUE", "FALSE", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "COLLATE", "ASC", "DESC", "WHERE"};
  return std::find(kNotColumns.begin(), kNotColumns.end(), tokens[at].text) == kNotColumns.end();
}

// CREATE INDEX [IF NOT EXISTS] [schema.]name ON table (column [COLLATE name] [ASC|DESC], ...)
// and nothing more: the only index the page makes.
bool is_plain_index(const Tokens& tokens) {
  size_t i = 2;  // past CREATE INDEX
  if (is_word_at(tokens, i, "IF")) {
    if (!is_word_at(tokens, i + 1, "NOT") || !is_word_at(tokens, i + 2, "EXISTS")) return false;
    i += 3;
  }
  if (!is_name(tokens, i)) return false;
  ++i;
  if (i < tokens.size() && is_punct(tokens[i], ".")) {
    if (!is_name(tokens, i + 1)) return false;
    i += 2;
  }
  if (!is_word_at(tokens, i, "ON") || !is_name(tokens, i + 1)) return false;
  i += 2;
  if (i >= tokens.size() || tokens[i].kind != TokenKind::Open) return false;
  ++i;
  for (;;) {
    if (!names_a_column(tokens, i)) return false;
    ++i;
    if (is_word_at(tokens, i, "COLLATE")) {
      if (!is_name(tokens, i + 1)) return false;
      i += 2;
    }
    if (is_word_at(tokens, i, "ASC") || is_word_at(tokens, i, "DESC")) ++i;
    if (i >= tokens.size()) return false;
    if (tokens[i].kind == TokenKind::Close) break;
    // An expression ends here: in `(lower(name))` the word lower passes as a column, but the
    // parenthesis after it is neither a comma nor a close.
    if (!is_punct(tokens[i], ",")) return false;
    ++i;
  }
  // Tokens after the column list, such as the WHERE of a partial index, make the index not plain.
  return i + 1 == tokens.size();
}

// The tables of an UPDATE ... FROM whose columns are known: WITH tables that list their columns
// and the JSON table functions. Answers nullopt when another table joins (its columns could be
// what a bare name in the WHERE means).
struct FromTables {
  std::vector<std::string> names;
  std::vector<std::string> columns;
};
std::optional<FromTables> known_from_tables(const Tokens& tokens, size_t begin, size_t end, const WithClause& with) {
  static const std::vector<std::string> kJsonTableColumns = {"KEY", "VALUE", "TYPE",     "ATOM", "ID",
                                                             "PARENT", "FULLKEY", "PATH", "JSON", "ROOT"};
  FromTables known;
  size_t i = begin;
  while (i < end) {
    if (!is_name(tokens, i)) return std::nullopt;
    const std::string name = tokens[i++].text;
    known.names.push_back(name);
    if (name == "JSON_EACH" || name == "JSON_TREE") {
      if (i >= end || tokens[i].kind != TokenKind::Open) return std::nullopt;
      i = matching_close(tokens, i) + 1;
      known.columns.insert(known.columns.end(), kJsonTableColumns.begin(), kJsonTableColumns.end());
    } else {
      const auto table = std::find_if(with.tables.begin(), with.tables.end(),
                                      [&](const CommonTable& t) { return t.name == name; });
      if (table == with.tables.end() || table->columns.empty()) return std::nullopt;
      known.columns.insert(known.columns.end(), table->columns.begin(), table->columns.end());
    }
    if (is_word_at(tokens, i, "AS")) ++i;
    // A join keyword is taken as an alias here: in `src JOIN b`, JOIN is stored and b then fails
    // the comma test, so the answer is nullopt.
    if (i < end && is_name(tokens, i)) known.names.push_back(tokens[i++].text);
    if (i == end) return known;
    if (!is_punct(tokens[i], ",")) return std::nullopt;
    ++i;
  }
  return std::nullopt;
}

// Needs with.verb to index a DELETE or UPDATE token. A form it cannot follow gets the same refusal
// as a missing WHERE, so None comes only from a condition that was judged to limit the rows.
ShapeRefusal screen_write(const Tokens& tokens, const WithClause& with) {
  const size_t verb = with.verb;
  const bool is_delete = tokens[verb].text == "DELETE";
  const ShapeRefusal refusal = is_delete ? ShapeRefusal::UnconstrainedDelete : ShapeRefusal::UnconstrainedUpdate;
  size_t i = verb + 1;
  if (is_delete) {
    if (!is_word_at(tokens, i, "FROM")) return refusal;
    ++i;
  } else if (is_word_at(tokens, i, "OR")) {
    if (is_word_at(tokens, i + 1, "REPLACE")) return ShapeRefusal::UpdateOrReplace;
    // Skips OR and its conflict action, as in `UPDATE OR IGNORE t`.
    i += 2;
  }
  // [schema.]table [AS alias]
  if (!is_name(tokens, i)) return refusal;
  ConditionScope scope;
  std::string table = tokens[i++].text;
  if (i < tokens.size() && is_punct(tokens[i], ".")) {
    if (!is_name(tokens, i + 1)) return refusal;
    table = tokens[i + 1].text;
    i += 2;
  }
  scope.target_names.push_back(table);
  // i stays on AS; the scan for FROM and WHERE below passes over the alias.
  if (is_word_at(tokens, i, "AS") && is_name(tokens, i + 1)) scope.target_names.push_back(tokens[i + 1].text);

  if (!with.readable) return refusal;
  // A WITH table that reads the target (or one that does) is the target under another name.
  scope.same_table_names = scope.target_names;
  // Repeats until a pass adds nothing, because a table may read one listed after it. With `b AS
  // (SELECT * FROM a), a AS (SELECT * FROM t)` and target t, the first pass adds a and the second
  // adds b. Each further pass needs a new name, so the loop ends.
  for (bool grew = true; grew;) {
    grew = false;
    for (const CommonTable& cte : with.tables) {
      if (std::find(scope.same_table_names.begin(), scope.same_table_names.end(), cte.name) !=
          scope.same_table_names.end()) {
        continue;
      }
      if (mentions_any(tokens, cte.body_begin, cte.body_end, scope.same_table_names)) {
        scope.same_table_names.push_back(cte.name);
        grew = true;
      }
    }
  }

  for (const CommonTable& cte : with.tables) {
    scope.with_tables.push_back(WithTable{cte.name, cte.columns, cte.body_begin, cte.body_end});
  }

  size_t where = tokens.size();
  std::optional<size_t> from;
  for (size_t k = i; k < tokens.size(); ++k) {
    // For UPDATE the first top-level FROM before the WHERE counts; DELETE's FROM names the target
    // and was read above.
    if (!is_delete && is_top_word(tokens[k], "FROM") && !from) from = k;
    if (is_top_word(tokens[k], "WHERE")) {
      where = k;
      break;
    }
  }
  // A WHERE inside a subquery has a greater depth and does not count, so `UPDATE t SET a = (SELECT
  // b FROM c WHERE d = 1)` is refused here.
  if (where == tokens.size()) return refusal;
  if (from) {
    const auto known = known_from_tables(tokens, *from + 1, where, with);
    if (known) {
      scope.other_tables = known->names;
      scope.other_columns = known->columns;
    } else {
      // A bare name could now belong to the joined table, so only columns qualified with a target
      // name can tie the condition.
      scope.bare_names_are_target = false;
    }
  }
  // The condition ends at the first top-level RETURNING, ORDER or LIMIT, or with the statement;
  // the judge must consume exactly this range.
  size_t end = where + 1;
  while (end < tokens.size() && !(is_top_word(tokens[end], "RETURNING") || is_top_word(tokens[end], "ORDER") ||
                                  is_top_word(tokens[end], "LIMIT"))) {
    ++end;
  }
  return condition_limits_rows(tokens, where + 1, end, scope) ? ShapeRefusal::None : refusal;
}

}  // namespace

ShapeRefusal screen_statement_shape(std::string_view sql) {
  // Empty statements before the first one are skipped, as SQLite does.
  std::string_view rest = sql;
  for (;;) {
    rest = trim_leading_unicode_whitespace(rest);
    if (rest.empty() || rest.front() != ';') break;
    rest.remove_prefix(1);
  }
  const Tokens tokens = tokenize_first_statement(rest);
  if (!tokens.empty() && is_word(tokens[0], "CREATE")) {
    if (is_word_at(tokens, 1, "UNIQUE")) return ShapeRefusal::IndexNotPlain;
    if (is_word_at(tokens, 1, "INDEX")) return is_plain_index(tokens) ? ShapeRefusal::None : ShapeRefusal::IndexNotPlain;
    return ShapeRefusal::None;  // tables, views and triggers are refused by kind when prepared
  }
  const WithClause with = read_with_clause(tokens);
  // Covers empty text as well as a WITH clause with no verb after it; past this point
  // tokens[with.verb] is valid.
  if (with.verb >= tokens.size()) return ShapeRefusal::None;
  const std::string& word = tokens[with.verb].text;

  if (word == "REPLACE") return ShapeRefusal::Replace;
  if (word == "INSERT") {
    // A plain INSERT passes, with or without a SELECT; the source of the rows matters only when DO
    // UPDATE can change existing ones.
    return has_do_update(tokens, with.verb) && !upsert_from_values(tokens, with.verb) ? ShapeRefusal::UpsertFromSelect
                                                                                      : ShapeRefusal::None;
  }
  if (word != "DELETE" && word != "UPDATE") return ShapeRefusal::None;
  return screen_write(tokens, with);
}

}  // namespace tamrix::core
