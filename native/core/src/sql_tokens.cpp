/*
 * Splits the first SQL statement of a text into tokens in a single pass from left to right. One
 * cursor moves through the text, and each branch of the loop consumes at least one byte before the
 * next turn. Quoted text, comments and numbers are consumed whole, so nothing inside them is taken
 * for a keyword or a separator. The parenthesis depth is carried along and stamped on each token
 * as it is stored.
 */
#include "core/src/sql_tokens.h"

#include "base/unicode_text.h"

namespace tamrix::core {
namespace {

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Non-ASCII bytes count as word bytes, as in SQLite's identifiers, so a name with accented letters
// stays one word.
bool is_word_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Good for one run: the cursor is not rewound and run() moves the token list out.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view sql) : sql_(sql) {}

  std::vector<SqlToken> run() {
    while (i_ < sql_.size()) {
      const char c = sql_[i_];
      // Only a semicolon between tokens gets here; the branches below step over those in quotes
      // and comments.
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
        (void)read_quoted('\'');
        // The content is dropped, so a literal such as 'WHERE' cannot pass for the keyword.
        push(TokenKind::Literal, {});
      } else if ((c == 'x' || c == 'X') && next_is('\'')) {
        // This branch must come before the word branch, or x'41' would give a word X followed by a
        // literal.
        ++i_;
        (void)read_quoted('\'');
        push(TokenKind::Literal, {});
      } else if (c == '"' || c == '`') {
        push(TokenKind::Name, read_quoted(c));
      } else if (c == '[') {
        // Brackets have no doubled form, so the first "]" closes the name; without one the name
        // runs to the end of the text.
        const size_t end = sql_.find(']', i_);
        const size_t stop = end == std::string_view::npos ? sql_.size() : end;
        push(TokenKind::Name, upper(sql_.substr(i_ + 1, stop - i_ - 1)));
        i_ = end == std::string_view::npos ? sql_.size() : end + 1;
      } else if (c == '?' || c == ':' || c == '@' || (c == '$' && i_ + 1 < sql_.size() && is_word_byte(sql_[i_ + 1]))) {
        ++i_;
        while (i_ < sql_.size() && is_word_byte(sql_[i_])) ++i_;
        push(TokenKind::Param, {});
      } else if (is_digit(c) || (c == '.' && i_ + 1 < sql_.size() && is_digit(sql_[i_ + 1]))) {
        while (i_ < sql_.size() && (is_word_byte(sql_[i_]) || sql_[i_] == '.')) ++i_;
        push(TokenKind::Literal, {});
      } else if (is_word_byte(c)) {
        std::string word;
        while (i_ < sql_.size() && is_word_byte(sql_[i_])) word.push_back(ascii_upper(sql_[i_++]));
        push(TokenKind::Word, std::move(word));
      } else if (c == '(') {
        ++i_;
        push(TokenKind::Open, {});
        ++depth_;
      } else if (c == ')') {
        ++i_;
        // An unmatched ")" leaves the depth at 0, never below.
        if (depth_ > 0) --depth_;
        push(TokenKind::Close, {});
      } else {
        push(TokenKind::Punct, read_operator());
      }
    }
    return std::move(tokens_);
  }

 private:
  bool next_is(char c) const { return i_ + 1 < sql_.size() && sql_[i_ + 1] == c; }

  static std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_upper(c);
    return out;
  }

  // From an opening quote past its closing one; a doubled quote stays inside as one.
  std::string read_quoted(char quote) {
    std::string content;
    ++i_;
    while (i_ < sql_.size()) {
      const char c = sql_[i_++];
      if (c != quote) {
        content.push_back(ascii_upper(c));
        continue;
      }
      if (i_ < sql_.size() && sql_[i_] == quote) {
        content.push_back(quote);
        ++i_;
        continue;
      }
      break;
    }
    return content;
  }

  // The longest of SQLite's operators that starts here.
  std::string read_operator() {
    // Order matters: "->>" stands before its prefix "->", which would otherwise match first and
    // leave a lone ">".
    for (std::string_view op : {"->>", "==", "!=", "<>", "<=", ">=", "<<", ">>", "||", "->"}) {
      if (sql_.substr(i_, op.size()) == op) {
        i_ += op.size();
        return std::string(op);
      }
    }
    return std::string(1, sql_[i_++]);
  }

  void push(TokenKind kind, std::string text) {
    // An Open is pushed before the depth rises and a Close after it falls: both sit outside.
    tokens_.push_back(SqlToken{kind, std::move(text), depth_});
  }

  std::string_view sql_;
  size_t i_ = 0;
  int depth_ = 0;
  std::vector<SqlToken> tokens_;
};

}  // namespace

std::vector<SqlToken> tokenize_first_statement(std::string_view sql) { return Tokenizer(sql).run(); }

}  // namespace tamrix::core
