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

constexpr std::array<std::string_view, 11> kArithmetic = {"+", "-", "*", "/", "%", "||", "&", "|", "<<", ">>", "->"};
constexpr std::array<std::string_view, 8> kComparisons = {"=", "==", "!=", "<>", "<", "<=", ">", ">="};
constexpr std::array<std::string_view, 4> kPatternWords = {"LIKE", "GLOB", "REGEXP", "MATCH"};

// Deeper nesting than any statement of the page; beyond it the condition is not judged (refused).
constexpr int kMaxNesting = 200;

// What one part of the condition is.
struct Node {
  bool ties = false;          // as a condition: limits the rows (every OR branch ties)
  bool target_column = false;  // a bare column of the target (a COLLATE or parentheses aside)
  bool outside = false;       // a value that does not depend on the row: literals, parameters, other tables
  bool group = false;         // one condition in parentheses
};

class Judge {
 public:
  Judge(const std::vector<SqlToken>& tokens, size_t begin, size_t end, const ConditionScope& scope)
      : t_(tokens), i_(begin), end_(end), scope_(scope) {}

  bool run() {
    if (i_ >= end_) return false;
    const Node node = parse_or();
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
      node = Node{node.ties && next.ties, false, node.outside && next.outside, false};
    }
    return node;
  }

  Node parse_and() {
    Node node = parse_not();
    while (!failed_ && at_word("AND")) {
      ++i_;
      const Node next = parse_not();
      node = Node{node.ties || next.ties, false, node.outside && next.outside, false};
    }
    return node;
  }

  Node parse_not() {
    if (at_word("NOT")) {
      ++i_;
      Depth depth(*this);
      if (nesting_ > kMaxNesting) return fail();
      const Node inner = parse_not();
      return Node{inner.ties, false, inner.outside, false};
    }
    return parse_comparison();
  }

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
    i_ = close + 1;
    return Node{false, false, !same_table, false};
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
    while (!failed_ && at_kind(TokenKind::Punct) && (listed(kArithmetic, peek()->text) || peek()->text == "->>")) {
      ++i_;
      const Node next = parse_unary();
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
      Node row{false, false, first.outside, false};
      while (!failed_ && at_punct(",")) {
        ++i_;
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
      const std::string& qualifier = parts[parts.size() - 2];
      return Node{false, listed(scope_.target_names, qualifier), false, false};
    }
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

size_t matching_close(const std::vector<SqlToken>& tokens, size_t open) {
  if (open >= tokens.size() || tokens[open].kind != TokenKind::Open) return tokens.size();
  for (size_t i = open + 1; i < tokens.size(); ++i) {
    if (tokens[i].kind == TokenKind::Close && tokens[i].depth == tokens[open].depth) return i;
  }
  return tokens.size();
}

bool mentions_any(const std::vector<SqlToken>& tokens, size_t begin, size_t end, const std::vector<std::string>& names) {
  for (size_t i = begin; i < end && i < tokens.size(); ++i) {
    const SqlToken& token = tokens[i];
    if ((token.kind == TokenKind::Word || token.kind == TokenKind::Name) && listed(names, token.text)) return true;
  }
  return false;
}

bool condition_limits_rows(const std::vector<SqlToken>& tokens, size_t begin, size_t end, const ConditionScope& scope) {
  return Judge(tokens, begin, std::min(end, tokens.size()), scope).run();
}

}  // namespace tamrix::core
