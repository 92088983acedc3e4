/*
 * Judges whether a WHERE condition holds an UPDATE or DELETE to some of the target's rows, from
 * tokens and without a schema. Judge is a recursive descent parser that returns, for each part,
 * whether it limits rows, is a plain target column or is a value independent of the row; comparing
 * a target column with such a value is chiefly what limits. For a subquery it asks mentions_any
 * whether the target is read and OuterReach whether a bare name belongs to the outer row. Input
 * that neither can follow counts against the condition.
 */
#include "core/src/where_judge.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace tamrix::core {
namespace {

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool listed(const std::vector<std::string>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Words that stand for a value given in the statement, like a literal.
constexpr std::array<std::string_view, 6> kValueWords = {"NULL", "TRUE", "FALSE", "CURRENT_DATE", "CURRENT_TIME",
                                                         "CURRENT_TIMESTAMP"};

// Words that end or join an expression and never name a column where an operand is expected.
constexpr std::array<std::string_view, 27> kStructureWords = {
    "AND",   "OR",     "IS",      "IN",     "LIKE",      "GLOB",   "REGEXP", "MATCH",  "BETWEEN",
    "WHEN",  "THEN",   "ELSE",    "END",    "SELECT",    "FROM",   "WHERE",  "ESCAPE", "COLLATE",
    "AS",    "ISNULL", "NOTNULL", "DISTINCT", "RETURNING", "ORDER", "LIMIT",  "GROUP",  "HAVING",
};

// Operators that build a new value from two operands; parse_operand tests `->>` beside this list.
constexpr std::array<std::string_view, 11> kArithmetic = {"+", "-", "*", "/", "%", "||", "&", "|", "<<", ">>", "->"};
constexpr std::array<std::string_view, 8> kComparisons = {"=", "==", "!=", "<>", "<", "<=", ">", ">="};
constexpr std::array<std::string_view, 4> kPatternWords = {"LIKE", "GLOB", "REGEXP", "MATCH"};

// Deeper nesting than any statement of the page; beyond it the condition is not judged (refused).
constexpr int kMaxNesting = 200;

// ---- the columns a subquery has of its own -------------------------------------------------

// Words that never name a column where the reader below meets them.
constexpr std::array<std::string_view, 75> kQueryWords = {
    "SELECT",  "DISTINCT",  "ALL",       "FROM",      "WHERE",       "GROUP",        "BY",
    "HAVING",  "WINDOW",    "ORDER",     "LIMIT",     "OFFSET",      "ASC",          "DESC",
    "NULLS",   "FIRST",     "LAST",      "AND",       "OR",          "NOT",          "IS",
    "IN",      "LIKE",      "GLOB",      "REGEXP",    "MATCH",       "ESCAPE",       "BETWEEN",
    "CASE",    "WHEN",      "THEN",      "ELSE",      "END",         "CAST",         "AS",
    "COLLATE", "EXISTS",    "NULL",      "TRUE",      "FALSE",       "CURRENT_DATE", "CURRENT_TIME",
    "CURRENT_TIMESTAMP",    "ISNULL",    "NOTNULL",   "UNION",       "INTERSECT",    "EXCEPT",
    "VALUES",  "WITH",      "RECURSIVE", "JOIN",      "LEFT",        "RIGHT",        "FULL",
    "INNER",   "OUTER",     "CROSS",     "NATURAL",   "ON",          "USING",        "FILTER",
    "OVER",    "PARTITION", "ROWS",      "RANGE",     "GROUPS",      "UNBOUNDED",    "PRECEDING",
    "FOLLOWING", "CURRENT", "ROW",       "EXCLUDE",   "MATERIALIZED", "RAISE",
};

// ON, USING and aliases are not listed, so sources skips them together with what follows, up to
// the next of these words.
constexpr std::array<std::string_view, 9> kJoinWords = {",",     "JOIN",  "LEFT",    "RIGHT",  "FULL",
                                                        "INNER", "OUTER", "CROSS", "NATURAL"};

// Words that end a result column list.
constexpr std::array<std::string_view, 10> kResultEnds = {"FROM",  "WHERE", "GROUP",     "HAVING", "WINDOW",
                                                          "ORDER", "LIMIT", "UNION", "INTERSECT", "EXCEPT"};

// The columns one query level can name: `any` when it reads a real table (with no schema at
// hand, it may have any column), else exactly `names`.
struct Columns {
  // True makes has() accept every name, so a bare column at this level or below it is not taken
  // for the outer row's.
  bool any = false;
  std::vector<std::string> names;
  void add(const Columns& other) {
    any = any || other.any;
    names.insert(names.end(), other.names.begin(), other.names.end());
  }
  bool has(const std::string& name) const { return any || listed(names, name); }
};

struct NamedTable {
  std::string name;
  Columns columns;
};

// Whether a bare column inside a subquery can only be the outer row's (where_judge.h). What it
// cannot read is answered as reaching the outer row, so such a subquery is never from outside.
class OuterReach {
 public:
  // Takes over the statement's WITH tables, since a subquery in the WHERE may read them. Where the
  // clause lists no columns, the names come from the body's result columns.
  OuterReach(const std::vector<SqlToken>& tokens, const ConditionScope& scope) : t_(tokens) {
    for (const WithTable& table : scope.with_tables) {
      Columns columns{false, table.columns};
      if (table.columns.empty()) columns = result_columns(table.body_begin, table.body_end);
      tables_.push_back(NamedTable{table.name, std::move(columns)});
    }
  }

  // Starts with no enclosing level, so the updated or deleted row's columns are in no list; a name
  // that no level explains must be that row's. Expects [begin, end) to be the inside of the
  // subquery's parentheses.
  bool reaches(size_t begin, size_t end) {
    std::vector<Columns> enclosing;
    return query(begin, end, enclosing);
  }

 private:
  bool word_at(size_t at, std::string_view word) const { return at < t_.size() && is_word(t_[at], word); }
  bool name_at(size_t at) const {
    return at < t_.size() && (t_[at].kind == TokenKind::Name ||
                              (t_[at].kind == TokenKind::Word && !listed(kQueryWords, t_[at].text)));
  }
  bool top(size_t at, int depth, std::string_view word) const {
    return t_[at].depth == depth && (is_word(t_[at], word) || is_punct(t_[at], word));
  }
  bool starts_query(size_t at) const { return word_at(at, "SELECT") || word_at(at, "WITH") || word_at(at, "VALUES"); }

  // The query tokens[begin, end), all at depth >= tokens[begin].depth.
  bool query(size_t begin, size_t end, std::vector<Columns>& enclosing) {
    Depth guard(nesting_);
    if (begin >= end || nesting_ > kMaxNesting) return true;
    const int depth = t_[begin].depth;
    // WITH tables found below are visible only within this query; restore cuts the list back to
    // this size on the way out.
    const size_t tables_before = tables_.size();
    size_t i = begin;
    bool reached = false;
    if (word_at(i, "WITH")) {
      ++i;
      if (word_at(i, "RECURSIVE")) ++i;
      for (;;) {
        if (!name_at(i)) return restore(tables_before, true);
        NamedTable table{t_[i++].text, {}};
        if (i < end && t_[i].kind == TokenKind::Open) {
          const size_t close = matching_close(t_, i);
          for (size_t k = i + 1; k < close; ++k) {
            if (t_[k].kind == TokenKind::Name || t_[k].kind == TokenKind::Word) table.columns.names.push_back(t_[k].text);
          }
          i = close + 1;
        }
        if (!word_at(i, "AS")) return restore(tables_before, true);
        ++i;
        if (word_at(i, "NOT")) ++i;
        if (word_at(i, "MATERIALIZED")) ++i;
        if (i >= end || t_[i].kind != TokenKind::Open) return restore(tables_before, true);
        const size_t close = matching_close(t_, i);
        if (close >= end) return restore(tables_before, true);
        if (table.columns.names.empty()) table.columns = result_columns(i + 1, close);
        tables_.push_back(table);  // before its body: a recursive table reads itself
        if (query(i + 1, close, enclosing)) return restore(tables_before, true);
        i = close + 1;
        if (i < end && is_punct(t_[i], ",")) {
          ++i;
          continue;
        }
        break;
      }
    }
    // The compound's parts, up to its ORDER BY or LIMIT (which only order or cut its rows).
    size_t stop = i;
    while (stop < end && !top(stop, depth, "ORDER") && !top(stop, depth, "LIMIT")) ++stop;
    size_t core = i;
    // For `SELECT a FROM x UNION ALL SELECT b FROM y`, next stops at UNION and the first part is
    // checked; core then moves past UNION and ALL to the second SELECT.
    while (!reached && core < stop) {
      size_t next = core + 1;
      while (next < stop && !top(next, depth, "UNION") && !top(next, depth, "INTERSECT") &&
             !top(next, depth, "EXCEPT")) {
        ++next;
      }
      reached = select_core(core, next, depth, enclosing);
      core = next;
      if (core < stop) ++core;
      if (word_at(core, "ALL")) ++core;
    }
    return restore(tables_before, reached);
  }

  bool restore(size_t tables_before, bool reached) {
    tables_.resize(tables_before);
    return reached;
  }

  // One SELECT or VALUES of a query.
  bool select_core(size_t begin, size_t end, int depth, std::vector<Columns>& enclosing) {
    // VALUES has no table, so a bare name in it has to come from an enclosing level. The same
    // holds below for a SELECT without FROM: `(SELECT id)` in the condition reads the outer row's
    // id.
    if (word_at(begin, "VALUES")) return bare_columns(begin + 1, end, Columns{}, enclosing);
    if (!word_at(begin, "SELECT")) return true;
    size_t from = begin;
    while (from < end && !top(from, depth, "FROM")) ++from;
    if (from == end) return bare_columns(begin + 1, end, Columns{}, enclosing);
    size_t from_end = from + 1;
    while (from_end < end && !top(from_end, depth, "WHERE") && !top(from_end, depth, "GROUP") &&
           !top(from_end, depth, "HAVING") && !top(from_end, depth, "WINDOW")) {
      ++from_end;
    }
    Columns own;
    if (sources(from + 1, from_end, depth, enclosing, own)) return true;
    // The result's own names (`SELECT x AS n ... HAVING n > 0`).
    for (size_t k = begin + 1; k + 1 < from; ++k) {
      if (t_[k].depth == depth && is_word(t_[k], "AS") && name_at(k + 1)) own.names.push_back(t_[k + 1].text);
    }
    return bare_columns(begin + 1, from, own, enclosing) || bare_columns(from_end, end, own, enclosing);
  }

  // The tables of a FROM clause and the columns they bring.
  bool sources(size_t begin, size_t end, int depth, std::vector<Columns>& enclosing, Columns& own) {
    size_t k = begin;
    while (k < end) {
      // A quoted name is kept out of this test, so a table called "left" in quotes is read as a
      // table.
      if (t_[k].depth == depth && (listed(kJoinWords, t_[k].text) && t_[k].kind != TokenKind::Name)) {
        ++k;
        continue;
      }
      if (t_[k].kind == TokenKind::Open) {
        const size_t close = matching_close(t_, k);
        if (close >= end) return true;
        if (starts_query(k + 1)) {
          // The enclosing list goes in without `own`: a FROM subquery cannot see the tables beside
          // it, so a name found only there still counts as reaching outward.
          if (query(k + 1, close, enclosing)) return true;
          own.add(result_columns(k + 1, close));
        } else {
          own.any = true;  // a join in parentheses: read as real tables
        }
        k = close + 1;
      } else if (name_at(k)) {
        std::string name = t_[k++].text;
        const bool qualified = k + 1 < end && is_punct(t_[k], ".") && name_at(k + 1);
        if (qualified) {
          name = t_[k + 1].text;
          k += 2;
        }
        if (k < end && t_[k].kind == TokenKind::Open) {
          static const std::vector<std::string> kJsonTableColumns = {"KEY",  "VALUE",   "TYPE", "ATOM", "ID",
                                                                     "PARENT", "FULLKEY", "PATH", "JSON", "ROOT"};
          if (name == "JSON_EACH" || name == "JSON_TREE") {
            own.add(Columns{false, kJsonTableColumns});
          } else {
            own.any = true;
          }
          k = matching_close(t_, k) + 1;
        } else {
          // Searching from the back lets an inner WITH table hide an outer one of the same name. A
          // schema-qualified name is never a WITH table, so it is read as a real table.
          const auto table = std::find_if(tables_.rbegin(), tables_.rend(),
                                          [&](const NamedTable& t) { return !qualified && t.name == name; });
          own.add(table != tables_.rend() ? table->columns : Columns{true, {}});
        }
      } else {
        return true;
      }
      // An alias, INDEXED BY, ON or USING: up to the next table.
      while (k < end && !(t_[k].depth == depth && t_[k].kind != TokenKind::Name && listed(kJoinWords, t_[k].text))) {
        ++k;
      }
    }
    return false;
  }

  // Whether tokens[begin, end) name a bare column that neither `own` nor an enclosing query has.
  bool bare_columns(size_t begin, size_t end, const Columns& own, std::vector<Columns>& enclosing) {
    for (size_t k = begin; k < end; ++k) {
      const SqlToken& token = t_[k];
      if (token.kind == TokenKind::Open && starts_query(k + 1)) {
        const size_t close = matching_close(t_, k);
        if (close >= end) return true;
        // The inner query can name this level's columns, so they are pushed for the length of the
        // call. The pop must come before the early return to keep the list matched to the nesting.
        enclosing.push_back(own);
        const bool reached = query(k + 1, close, enclosing);
        enclosing.pop_back();
        if (reached) return true;
        k = close;
        continue;
      }
      if (!name_at(k)) continue;
      if (k > begin && (is_word(t_[k - 1], "AS") || is_word(t_[k - 1], "COLLATE") || is_punct(t_[k - 1], "."))) {
        continue;  // an alias, a type, a collation or a qualified column
      }
      // A function name or a qualifier. Qualified columns are not resolved here; parse_subquery
      // has already turned down a subquery that mentions the target's name, and that covers its
      // qualified columns.
      if (k + 1 < t_.size() && (t_[k + 1].kind == TokenKind::Open || is_punct(t_[k + 1], "."))) continue;
      // With `SELECT title FROM json_each(?)`, title is none of that function's ten columns, so
      // unless an enclosing level has it the answer is that the outer row is read.
      if (own.has(token.text)) continue;
      if (std::none_of(enclosing.begin(), enclosing.end(), [&](const Columns& c) { return c.has(token.text); })) {
        return true;
      }
    }
    return false;
  }

  // The names of a query's result columns; `any` when a star hides them.
  Columns result_columns(size_t begin, size_t end) const {
    if (begin >= end) return Columns{true, {}};
    const int depth = t_[begin].depth;
    size_t i = begin;
    while (i < end && !(t_[i].depth == depth && (is_word(t_[i], "SELECT") || is_word(t_[i], "VALUES")))) ++i;
    if (i >= end) return Columns{true, {}};
    Columns columns;
    if (is_word(t_[i], "VALUES")) {
      if (i + 1 >= end || t_[i + 1].kind != TokenKind::Open) return Columns{true, {}};
      const size_t close = matching_close(t_, i + 1);
      // SQLite names VALUES columns column1, column2 and so on. `VALUES (7, 8)` counts 1 for a
      // non-empty list plus 1 for the comma, giving COLUMN1 and COLUMN2 in the upper case that the
      // token comparisons use.
      size_t count = close > i + 2 ? 1 : 0;
      for (size_t k = i + 2; k < close; ++k) {
        if (t_[k].depth == depth + 1 && is_punct(t_[k], ",")) ++count;
      }
      for (size_t n = 1; n <= count; ++n) columns.names.push_back("COLUMN" + std::to_string(n));
      return columns;
    }
    ++i;
    if (word_at(i, "DISTINCT") || word_at(i, "ALL")) ++i;
    size_t item = i;
    for (size_t k = i;; ++k) {
      const bool last = k >= end || (t_[k].depth == depth && t_[k].kind == TokenKind::Word &&
                                     listed(kResultEnds, t_[k].text));
      if (last || (t_[k].depth == depth && is_punct(t_[k], ","))) {
        if (k > item) {
          // The last token of an item gives its name: `t.a` brings a and `a + 1 AS n` brings n,
          // while `max(a)` ends in a parenthesis and brings none. A star, also in `t.*`, hides the
          // names.
          const SqlToken& tail = t_[k - 1];
          if (is_punct(tail, "*")) return Columns{true, {}};
          if (tail.kind == TokenKind::Name || tail.kind == TokenKind::Word) columns.names.push_back(tail.text);
        }
        if (last) break;
        item = k + 1;
      }
    }
    return columns;
  }

  struct Depth {
    explicit Depth(int& nesting) : nesting_(nesting) { ++nesting_; }
    ~Depth() { --nesting_; }
    int& nesting_;
  };

  const std::vector<SqlToken>& t_;
  std::vector<NamedTable> tables_;
  int nesting_ = 0;
};

// What one part of the condition is.
struct Node {
  bool ties = false;          // as a condition: limits the rows (every OR branch ties)
  bool target_column = false;  // a bare column of the target (a COLLATE or parentheses aside)
  bool outside = false;       // a value that does not depend on the row: literals, parameters, other tables
  bool group = false;         // one condition in parentheses
};

// Makes one pass over the range, with i_ as the cursor. Precedence runs from parse_or through
// parse_and, parse_not, parse_comparison and parse_operand to parse_unary and parse_primary, and
// parentheses lead back to parse_or. An object serves one run().
class Judge {
 public:
  Judge(const std::vector<SqlToken>& tokens, size_t begin, size_t end, const ConditionScope& scope)
      : t_(tokens), i_(begin), end_(end), scope_(scope) {}

  bool run() {
    if (i_ >= end_) return false;
    const Node node = parse_or();
    // All tokens must be consumed, so a valid start followed by something unread does not pass.
    // failed_ is tested as well because fail() moves i_ to the end.
    return !failed_ && i_ == end_ && node.ties;
  }

 private:
  bool at_end() const { return i_ >= end_; }
  const SqlToken* peek(size_t ahead = 0) const { return i_ + ahead < end_ ? &t_[i_ + ahead] : nullptr; }
  bool at_word(std::string_view word, size_t ahead = 0) const {
    const SqlToken* token = peek(ahead);
    return token != nullptr && is_word(*token, word);
  }
  bool at_punct(std::string_view text) const {
    const SqlToken* token = peek();
    return token != nullptr && is_punct(*token, text);
  }
  bool at_kind(TokenKind kind, size_t ahead = 0) const {
    const SqlToken* token = peek(ahead);
    return token != nullptr && token->kind == kind;
  }
  // Moving the cursor to the end makes the callers' loops stop, and failed_ keeps the verdict
  // negative whatever they return.
  Node fail() {
    failed_ = true;
    i_ = end_;
    return {};
  }
  bool expect_close() {
    if (!at_kind(TokenKind::Close)) {
      failed_ = true;
      i_ = end_;
      return false;
    }
    ++i_;
    return true;
  }

  // A name token that can name a column or table where an operand is expected.
  bool at_identifier(size_t ahead = 0) const {
    const SqlToken* token = peek(ahead);
    if (token == nullptr) return false;
    if (token->kind == TokenKind::Name) return true;
    return token->kind == TokenKind::Word && !listed(kStructureWords, token->text) &&
           !listed(kValueWords, token->text) && token->text != "NOT" && token->text != "CASE" &&
           token->text != "CAST" && token->text != "EXISTS" && token->text != "RAISE";
  }

  // Held by the functions that tokens can make call themselves: parentheses, calls and CASE
  // through parse_or, chains of NOT, and chains of unary signs. The limit keeps the recursion from
  // exhausting the stack.
  struct Depth {
    explicit Depth(Judge& judge) : judge_(judge) { ++judge_.nesting_; }
    ~Depth() { --judge_.nesting_; }
    Judge& judge_;
  };

  Node parse_or() {
    Depth depth(*this);
    if (nesting_ > kMaxNesting) return fail();
    Node node = parse_and();
    while (!failed_ && at_word("OR")) {
      ++i_;
      const Node next = parse_and();
      // With OR each branch has to tie: `id = ? OR 1 = 1` gives true and false, so the whole does
      // not limit the rows. The result is a condition, hence no target column.
      node = Node{node.ties && next.ties, false, node.outside && next.outside, false};
    }
    return node;
  }

  Node parse_and() {
    Node node = parse_not();
    while (!failed_ && at_word("AND")) {
      ++i_;
      const Node next = parse_not();
      // With AND one tying side is enough, since the other can only narrow the rows: `id = ? AND 1
      // = 1` ties.
      node = Node{node.ties || next.ties, false, node.outside && next.outside, false};
    }
    return node;
  }

  Node parse_not() {
    if (at_word("NOT")) {
      ++i_;
      Depth depth(*this);
      if (nesting_ > kMaxNesting) return fail();
      // NOT binds looser than a comparison, so `NOT id = 5` reads `id = 5` as its operand. `NOT
      // id` by contrast is a computed value and stops being a plain column.
      const Node inner = parse_not();
      return Node{inner.ties, false, inner.outside, false};
    }
    return parse_comparison();
  }

  // One side has to be a bare target column and the other independent of the row, in either order;
  // the operator plays no part. `id = ?` ties, `id = id` and `1 = 1` do not.
  static bool tie(const Node& a, const Node& b) {
    return (a.target_column && b.outside) || (b.target_column && a.outside);
  }

  Node parse_comparison() {
    Node left = parse_operand();
    bool compared = false;
    while (!failed_ && !at_end()) {
      const SqlToken& token = *peek();
      bool ties = false;
      bool outside = left.outside;
      if (token.kind == TokenKind::Punct && listed(kComparisons, token.text)) {
        ++i_;
        const Node right = parse_operand();
        ties = tie(left, right);
        outside = outside && right.outside;
      } else if (is_word(token, "IS")) {
        ++i_;
        if (at_word("NOT")) ++i_;
        if (at_word("DISTINCT")) {
          ++i_;
          if (!at_word("FROM")) return fail();
          ++i_;
        }
        const Node right = parse_operand();
        ties = tie(left, right);
        outside = outside && right.outside;
      } else if (is_word(token, "ISNULL") || is_word(token, "NOTNULL")) {
        ++i_;
        ties = left.target_column;
      } else if (is_word(token, "NOT") && at_word("NULL", 1)) {
        i_ += 2;
        ties = left.target_column;
      } else {
        // NOT is only looked past, not consumed, until the word after it proves to be a known
        // operator. AND, OR, a comma or a closing parenthesis ends the loop and stays for the
        // caller.
        const bool negated = is_word(token, "NOT");
        const SqlToken* op = peek(negated ? 1 : 0);
        if (op == nullptr || op->kind != TokenKind::Word) break;
        if (listed(kPatternWords, op->text)) {
          i_ += negated ? 2 : 1;
          const Node pattern = parse_operand();
          Node escape{false, false, true, false};
          if (at_word("ESCAPE")) {
            ++i_;
            escape = parse_operand();
          }
          ties = left.target_column && pattern.outside && escape.outside;
          outside = outside && pattern.outside && escape.outside;
        } else if (op->text == "BETWEEN") {
          i_ += negated ? 2 : 1;
          // The bounds are read as operands, because parse_and would take the AND between them for
          // a conjunction.
          const Node low = parse_operand();
          if (!at_word("AND")) return fail();
          ++i_;
          const Node high = parse_operand();
          ties = left.target_column && low.outside && high.outside;
          outside = outside && low.outside && high.outside;
        } else if (op->text == "IN") {
          i_ += negated ? 2 : 1;
          const Node set = parse_in_set();
          ties = left.target_column && set.outside;
          outside = outside && set.outside;
        } else {
          break;
        }
      }
      // A comparison of a comparison ties nothing by itself.
      left = Node{!compared && ties, false, outside, false};
      compared = true;
    }
    // Without a comparison, only a parenthesised condition such as `(id = 5)` keeps its verdict.
    if (!compared && !left.group) left.ties = false;
    return left;
  }

  // The right side of IN: a list, a subquery, a table or a table-valued function.
  Node parse_in_set() {
    if (at_kind(TokenKind::Open)) {
      if (starts_subquery(i_ + 1)) return parse_subquery();
      ++i_;
      Node set{false, false, true, false};
      if (at_kind(TokenKind::Close)) {
        ++i_;
        return set;
      }
      for (;;) {
        const Node item = parse_or();
        // `id IN (1, ?)` stays from outside; `id IN (1, parent)` does not, as parent depends on
        // the row.
        set.outside = set.outside && item.outside;
        if (failed_) return fail();
        if (!at_punct(",")) break;
        ++i_;
      }
      if (!expect_close()) return {};
      return set;
    }
    if (!at_identifier()) return fail();
    std::string name = peek()->text;
    ++i_;
    if (at_punct(".") && at_identifier(1)) {
      name = peek(1)->text;
      i_ += 2;
    }
    if (at_kind(TokenKind::Open)) {
      const Node call = parse_arguments();
      return Node{false, false, call.outside && !listed(scope_.same_table_names, name), false};
    }
    // A whole table is from outside unless it is the target or a WITH table that reads it.
    return Node{false, false, !listed(scope_.same_table_names, name), false};
  }

  bool starts_subquery(size_t at) const {
    return at < end_ && (is_word(t_[at], "SELECT") || is_word(t_[at], "WITH") || is_word(t_[at], "VALUES"));
  }

  // At an Open that begins a subquery: its value is from outside unless it reads the target.
  Node parse_subquery() {
    const size_t close = matching_close(t_, i_);
    if (close >= end_) return fail();
    const bool same_table = mentions_any(t_, i_ + 1, close, scope_.same_table_names);
    // OuterReach runs only when the target is not mentioned. `id IN (SELECT post_id FROM tags)` is
    // from outside, as tags may have a post_id and neither test finds the target's row.
    const bool outer_row = !same_table && OuterReach(t_, scope_).reaches(i_ + 1, close);
    i_ = close + 1;
    return Node{false, false, !same_table && !outer_row, false};
  }

  // At the Open of a function's arguments: the call is from outside when every argument is.
  Node parse_arguments() {
    ++i_;
    Node call{false, false, true, false};
    if (at_kind(TokenKind::Close)) {
      ++i_;
      return call;
    }
    if (at_punct("*")) {
      ++i_;
      expect_close();
      return call;
    }
    if (at_word("DISTINCT")) ++i_;
    for (;;) {
      const Node argument = parse_or();
      call.outside = call.outside && argument.outside;
      if (failed_) return fail();
      if (!at_punct(",")) break;
      ++i_;
    }
    if (!expect_close()) return {};
    // Window and filter clauses have no place in a WHERE.
    if (at_word("FILTER") || at_word("OVER")) return fail();
    return call;
  }

  Node parse_operand() {
    Node node = parse_unary();
    // Operator precedence is ignored: only `outside` is computed, and it comes out the same
    // however the operands are grouped.
    while (!failed_ && at_kind(TokenKind::Punct) && (listed(kArithmetic, peek()->text) || peek()->text == "->>")) {
      ++i_;
      const Node next = parse_unary();
      // `id + 0` is no longer a plain column, so `id + 0 = 5` does not tie.
      node = Node{false, false, node.outside && next.outside, false};
    }
    return node;
  }

  Node parse_unary() {
    if (at_punct("-") || at_punct("+") || at_punct("~")) {
      ++i_;
      Depth depth(*this);
      if (nesting_ > kMaxNesting) return fail();
      const Node inner = parse_unary();
      return Node{false, false, inner.outside, false};
    }
    Node node = parse_primary();
    while (!failed_ && at_word("COLLATE")) {
      if (!at_identifier(1)) return fail();
      // The node is passed on unchanged, so `name COLLATE NOCASE = ?` still ties.
      i_ += 2;
    }
    return node;
  }

  Node parse_primary() {
    if (at_end()) return fail();
    const SqlToken& token = *peek();
    switch (token.kind) {
      case TokenKind::Literal:
      case TokenKind::Param: ++i_; return Node{false, false, true, false};
      case TokenKind::Open: return parse_group();
      case TokenKind::Name: return parse_column_or_call();
      case TokenKind::Word: break;
      default: return fail();
    }
    if (listed(kValueWords, token.text)) {
      ++i_;
      return Node{false, false, true, false};
    }
    if (token.text == "CAST") return parse_cast();
    if (token.text == "CASE") return parse_case();
    if (token.text == "EXISTS") {
      ++i_;
      if (!at_kind(TokenKind::Open) || !starts_subquery(i_ + 1)) return fail();
      return parse_subquery();
    }
    if (!at_identifier()) return fail();
    return parse_column_or_call();
  }

  Node parse_group() {
    if (starts_subquery(i_ + 1)) return parse_subquery();
    ++i_;
    Node first = parse_or();
    if (failed_) return {};
    if (at_punct(",")) {  // a row value: no single column
      // `(a, b) = (1, 2)` therefore does not tie, since a row value never counts as a target
      // column.
      Node row{false, false, first.outside, false};
      while (!failed_ && at_punct(",")) {
        ++i_;
        // parse_or stands first so that && cannot skip it; the tokens must be consumed even when
        // the row is already known not to be from outside. parse_case relies on the same order.
        row.outside = parse_or().outside && row.outside;
      }
      if (!expect_close()) return {};
      return row;
    }
    if (!expect_close()) return {};
    first.group = true;
    return first;
  }

  Node parse_cast() {
    ++i_;
    if (!at_kind(TokenKind::Open)) return fail();
    // Found up front, because the type name may hold parentheses of its own, as in `DECIMAL(10,
    // 2)`; the cursor later jumps past this one.
    const size_t close = matching_close(t_, i_);
    if (close >= end_) return fail();
    ++i_;
    const Node inner = parse_or();
    if (failed_ || !at_word("AS")) return fail();
    i_ = close + 1;  // the type name
    return Node{false, false, inner.outside, false};
  }

  Node parse_case() {
    ++i_;
    Node node{false, false, true, false};
    // `CASE x WHEN` has a base expression, `CASE WHEN` has none. All parts must be from outside
    // for the whole to be.
    if (!at_word("WHEN")) node.outside = parse_or().outside;
    if (!at_word("WHEN")) return fail();
    while (!failed_ && at_word("WHEN")) {
      ++i_;
      node.outside = parse_or().outside && node.outside;
      if (!at_word("THEN")) return fail();
      ++i_;
      node.outside = parse_or().outside && node.outside;
    }
    if (at_word("ELSE")) {
      ++i_;
      node.outside = parse_or().outside && node.outside;
    }
    if (!at_word("END")) return fail();
    ++i_;
    return node;
  }

  Node parse_column_or_call() {
    std::vector<std::string> parts{peek()->text};
    ++i_;
    if (at_kind(TokenKind::Open)) return parse_arguments();
    // schema.table.column, table.column or column
    while (parts.size() < 3 && at_punct(".") && (at_kind(TokenKind::Name, 1) || at_kind(TokenKind::Word, 1))) {
      parts.push_back(peek(1)->text);
      i_ += 2;
    }
    if (parts.size() > 1) {
      // The second to last part names the table, so both `t.id` and `main.t.id` look up t.
      const std::string& qualifier = parts[parts.size() - 2];
      // A column of another table is neither target nor outside, so `t.id = src.id` alone does not
      // tie.
      return Node{false, listed(scope_.target_names, qualifier), false, false};
    }
    // A bare name that a joined table also lists is not credited to the target, and none is when a
    // joined table's columns are unknown.
    const bool target = scope_.bare_names_are_target && !listed(scope_.other_columns, parts[0]);
    return Node{false, target, false, false};
  }

  const std::vector<SqlToken>& t_;
  size_t i_;
  size_t end_;
  const ConditionScope& scope_;
  bool failed_ = false;
  int nesting_ = 0;
};

}  // namespace

// Relies on an Open and its Close carrying the same depth. Returns tokens.size() when there is no
// match, which callers detect by comparing with their end.
size_t matching_close(const std::vector<SqlToken>& tokens, size_t open) {
  if (open >= tokens.size() || tokens[open].kind != TokenKind::Open) return tokens.size();
  for (size_t i = open + 1; i < tokens.size(); ++i) {
    if (tokens[i].kind == TokenKind::Close && tokens[i].depth == tokens[open].depth) return i;
  }
  return tokens.size();
}

// Looks at the text alone, not the role: a column that shares a listed name counts as a mention,
// which errs toward refusing. Literals do not count.
bool mentions_any(const std::vector<SqlToken>& tokens, size_t begin, size_t end, const std::vector<std::string>& names) {
  for (size_t i = begin; i < end && i < tokens.size(); ++i) {
    const SqlToken& token = tokens[i];
    if ((token.kind == TokenKind::Word || token.kind == TokenKind::Name) && listed(names, token.text)) return true;
  }
  return false;
}

// An empty range is judged as not limiting. The end is clamped, so a caller may pass more than
// there is.
bool condition_limits_rows(const std::vector<SqlToken>& tokens, size_t begin, size_t end, const ConditionScope& scope) {
  return Judge(tokens, begin, std::min(end, tokens.size()), scope).run();
}

}  // namespace tamrix::core
