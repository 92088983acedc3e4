// SQLite's tokens, read far enough for the raw guard's rules on a statement's shape: comments
// vanish, a literal or a quoted name is one token whatever it holds, multi-character operators
// stay whole, and the nesting of parentheses is kept on every token.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamrix::core {

enum class TokenKind { Word, Name, Literal, Param, Open, Close, Punct };

struct SqlToken {
  TokenKind kind;
  // Words: ASCII letters in capitals. Quoted names: their content, unquoted, ASCII letters in
  // capitals (SQLite compares names that way). Punctuation: the operator. Otherwise empty.
  std::string text;
  int depth = 0;  // parentheses around the token (an Open counts itself out)
};

// The tokens of the text's first statement (up to its first ";" outside quotes and comments).
std::vector<SqlToken> tokenize_first_statement(std::string_view sql);

inline bool is_word(const SqlToken& token, std::string_view word) {
  return token.kind == TokenKind::Word && token.text == word;
}
inline bool is_punct(const SqlToken& token, std::string_view text) {
  return token.kind == TokenKind::Punct && token.text == text;
}

}  // namespace tamrix::core
