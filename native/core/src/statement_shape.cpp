#include "core/src/statement_shape.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/unicode_text.h"

namespace tamrix::core {
namespace {

enum class Kind { Word, Name, Literal, Param, Open, Close, Punct };

struct Token {
  Kind kind;
  std::string text;         // words in ASCII capitals; empty for everything else but punctuation
  int depth = 0;            // parentheses around the token (an Open counts itself out)
  bool in_subquery = false; // inside parentheses that begin with SELECT, WITH or VALUES
};

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_word_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// SQLite's tokens, far enough for the rules: comments vanish, literals and quoted names are one
// token each whatever they hold, and the nesting of parentheses is kept on every token.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view sql) : sql_(sql) {}

  std::vector<Token> run() {
    while (i_ < sql_.size()) {
      const char c = sql_[i_];
      if (c == ';') break;  // the first statement only
      const Utf8Char u = decode_utf8_at(sql_, i_);
      if (u.valid && is_unicode_whitespace(u.code)) {
        i_ += u.length;
      } else if (c == '-' && next_is('-')) {
        const size_t end = sql_.find('\n', i_);
        i_ = end == std::string_view::npos ? sql_.size() : end;
      } else if (c == '/' && next_is('*')) {
        const size_t end = sql_.find("*/", i_ + 2);
        i_ = end == std::string_view::npos ? sql_.size() : end + 2;
      } else if (c == '\'') {
        skip_quoted('\'');
        push(Kind::Literal, {});
      } else if ((c == 'x' || c == 'X') && next_is('\'')) {
        ++i_;
        skip_quoted('\'');
        push(Kind::Literal, {});
      } else if (c == '"' || c == '`') {
        skip_quoted(c);
        push(Kind::Name, {});
      } else if (c == '[') {
        const size_t end = sql_.find(']', i_);
        i_ = end == std::string_view::npos ? sql_.size() : end + 1;
        push(Kind::Name, {});
      } else if (c == '?' || c == ':' || c == '@' || (c == '$' && i_ + 1 < sql_.size() && is_word_byte(sql_[i_ + 1]))) {
        ++i_;
        while (i_ < sql_.size() && is_word_byte(sql_[i_])) ++i_;
        push(Kind::Param, {});
      } else if (is_digit(c) || (c == '.' && i_ + 1 < sql_.size() && is_digit(sql_[i_ + 1]))) {
        while (i_ < sql_.size() && (is_word_byte(sql_[i_]) || sql_[i_] == '.')) ++i_;
        push(Kind::Literal, {});
      } else if (is_word_byte(c)) {
        std::string word;
        while (i_ < sql_.size() && is_word_byte(sql_[i_])) word.push_back(ascii_upper(sql_[i_++]));
        push(Kind::Word, std::move(word));
      } else if (c == '(') {
        ++i_;
        push(Kind::Open, {});
        groups_.push_back(false);
        opened_ = true;
      } else if (c == ')') {
        ++i_;
        if (!groups_.empty()) groups_.pop_back();
        push(Kind::Close, {});
      } else {
        ++i_;
        push(Kind::Punct, std::string(1, c));
      }
    }
    return std::move(tokens_);
  }

 private:
  bool next_is(char c) const { return i_ + 1 < sql_.size() && sql_[i_ + 1] == c; }

  // From an opening quote past its closing one; a doubled quote stays inside.
  void skip_quoted(char quote) {
    ++i_;
    while (i_ < sql_.size()) {
      if (sql_[i_++] != quote) continue;
      if (i_ < sql_.size() && sql_[i_] == quote) {
        ++i_;
        continue;
      }
      return;
    }
  }

  void push(Kind kind, std::string text) {
    // The first word of a group decides whether the group is a subquery.
    if (opened_ && kind != Kind::Open) {
      opened_ = false;
      if (kind == Kind::Word && (text == "SELECT" || text == "WITH" || text == "VALUES")) groups_.back() = true;
    }
    const bool in_subquery = std::find(groups_.begin(), groups_.end(), true) != groups_.end();
    const int depth = static_cast<int>(groups_.size()) - (kind == Kind::Open ? 1 : 0);
    tokens_.push_back(Token{kind, std::move(text), depth, in_subquery});
  }

  std::string_view sql_;
  size_t i_ = 0;
  std::vector<Token> tokens_;
  std::vector<bool> groups_;  // one per open parenthesis: does it hold a subquery
  bool opened_ = false;
};

bool is_word(const Token& token, std::string_view word) { return token.kind == Kind::Word && token.text == word; }

bool is_top_word(const Token& token, std::string_view word) { return token.depth == 0 && is_word(token, word); }

// Words a condition holds that name no column.
constexpr std::array<std::string_view, 38> kConditionKeywords = {
    "AND",     "OR",       "NOT",     "IS",      "NULL",    "TRUE",         "FALSE",        "IN",
    "LIKE",    "GLOB",     "REGEXP",  "MATCH",   "BETWEEN", "CASE",         "WHEN",         "THEN",
    "ELSE",    "END",      "EXISTS",  "ESCAPE",  "COLLATE", "CAST",         "AS",           "CURRENT_DATE",
    "CURRENT_TIME", "CURRENT_TIMESTAMP", "ISNULL", "NOTNULL", "DISTINCT", "INTEGER", "TEXT", "REAL",
    "NUMERIC", "BLOB",     "NOCASE",  "BINARY",  "RTRIM",   "FROM",
};

// Words that stand for a value given in the statement, like a literal.
constexpr std::array<std::string_view, 6> kValueWords = {"NULL", "TRUE", "FALSE", "CURRENT_DATE", "CURRENT_TIME",
                                                         "CURRENT_TIMESTAMP"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Where the statement proper begins: past a leading WITH clause, at its first top-level verb.
size_t main_verb_at(const std::vector<Token>& tokens) {
  if (tokens.empty() || !is_word(tokens[0], "WITH")) return 0;
  for (size_t i = 1; i < tokens.size(); ++i) {
    if (tokens[i].depth != 0 || tokens[i].kind != Kind::Word) continue;
    const std::string& w = tokens[i].text;
    if (w == "SELECT" || w == "INSERT" || w == "UPDATE" || w == "DELETE" || w == "REPLACE" || w == "VALUES") return i;
  }
  return tokens.size();
}

// The table a DELETE or UPDATE writes: the name after its opening words, past a schema name.
std::string target_table(const std::vector<Token>& tokens, size_t at) {
  while (at < tokens.size() && tokens[at].kind == Kind::Word &&
         (tokens[at].text == "FROM" || tokens[at].text == "OR" || tokens[at].text == "ROLLBACK" ||
          tokens[at].text == "ABORT" || tokens[at].text == "REPLACE" || tokens[at].text == "FAIL" ||
          tokens[at].text == "IGNORE")) {
    ++at;
  }
  if (at + 2 < tokens.size() && tokens[at + 1].kind == Kind::Punct && tokens[at + 1].text == ".") at += 2;
  return at < tokens.size() && tokens[at].kind == Kind::Word ? tokens[at].text : std::string();
}

// A statement's own condition constrains when it names a column of the rows it tests and a value
// from outside them: a literal, a bound parameter or a read of another (or a WITH) table. "WHERE 1",
// "WHERE id = id" and "WHERE id IN (SELECT id FROM <the same table>)" hold for every row.
bool condition_constrains(const std::vector<Token>& tokens, size_t verb, size_t where) {
  const std::string target = target_table(tokens, verb + 1);
  size_t end = where + 1;
  while (end < tokens.size() && !(tokens[end].depth == 0 && tokens[end].kind == Kind::Word &&
                                  (tokens[end].text == "RETURNING" || tokens[end].text == "ORDER" ||
                                   tokens[end].text == "LIMIT"))) {
    ++end;
  }
  bool names_column = false;
  bool outside_value = false;
  for (size_t i = where + 1; i < end; ++i) {
    const Token& token = tokens[i];
    const bool calls = i + 1 < end && tokens[i + 1].kind == Kind::Open;
    const bool after_collate = i > 0 && is_word(tokens[i - 1], "COLLATE");
    if (!token.in_subquery && (token.kind == Kind::Name ||
                               (token.kind == Kind::Word && !calls && !after_collate &&
                                !listed(kConditionKeywords, token.text)))) {
      names_column = true;
    }
    if (token.kind == Kind::Literal || token.kind == Kind::Param ||
        (token.kind == Kind::Word && listed(kValueWords, token.text))) {
      outside_value = true;
    }
    if ((is_word(token, "FROM") || is_word(token, "JOIN") || is_word(token, "IN")) && i + 1 < end &&
        tokens[i + 1].kind == Kind::Word &&
        !(tokens[i + 1].kind == Kind::Word && tokens[i + 1].text == target)) {
      outside_value = true;
    }
  }
  return names_column && outside_value;
}

// An upsert may update only rows its own VALUES name; rows from a SELECT can name every row.
bool upsert_from_values(const std::vector<Token>& tokens, size_t verb) {
  size_t into = verb;
  while (into < tokens.size() && !is_top_word(tokens[into], "INTO")) ++into;
  for (size_t i = into + 1; i < tokens.size(); ++i) {
    if (tokens[i].depth != 0 || tokens[i].kind != Kind::Word) continue;
    const std::string& w = tokens[i].text;
    if (w == "VALUES") return true;
    if (w == "SELECT" || w == "WITH" || w == "DEFAULT") return false;
  }
  return false;
}

bool has_do_update(const std::vector<Token>& tokens, size_t verb) {
  for (size_t i = verb; i + 1 < tokens.size(); ++i) {
    if (is_top_word(tokens[i], "DO") && is_word(tokens[i + 1], "UPDATE")) return true;
  }
  return false;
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
  const std::vector<Token> tokens = Tokenizer(rest).run();
  const size_t verb = main_verb_at(tokens);
  if (verb >= tokens.size()) return ShapeRefusal::None;
  const std::string& word = tokens[verb].text;

  if (word == "REPLACE") return ShapeRefusal::Replace;
  if (word == "INSERT") {
    return has_do_update(tokens, verb) && !upsert_from_values(tokens, verb) ? ShapeRefusal::UpsertFromSelect
                                                                            : ShapeRefusal::None;
  }
  if (word != "DELETE" && word != "UPDATE") return ShapeRefusal::None;
  const ShapeRefusal refusal =
      word == "DELETE" ? ShapeRefusal::UnconstrainedDelete : ShapeRefusal::UnconstrainedUpdate;
  for (size_t i = verb + 1; i < tokens.size(); ++i) {
    if (is_top_word(tokens[i], "WHERE")) {
      return condition_constrains(tokens, verb, i) ? ShapeRefusal::None : refusal;
    }
  }
  return refusal;
}

}  // namespace tamrix::core
