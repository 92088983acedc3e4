// Small UTF-8 helpers for texts that reach the program as any bytes (statements, tokens, printer
// texts, HTTP answers).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamrix {

struct Utf8Char {
  char32_t code = 0;
  std::size_t length = 1;  // bytes taken; 1 for a byte that starts no valid character
  bool valid = false;
};

// The character that starts at `pos` (pos < text.size()). Overlong forms, surrogates and
// truncated sequences are invalid.
Utf8Char decode_utf8_at(std::string_view text, std::size_t pos);

// Unicode White_Space: tab to carriage return, space, U+0085, U+00A0, U+1680, U+2000 to U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_whitespace(char32_t code);

// The text without Unicode white space at its start, or at either end.
std::string_view trim_leading_unicode_whitespace(std::string_view text);
std::string_view trim_unicode_whitespace(std::string_view text);

// True when `pos` is the start of a character (or the end of the text), i.e. not a continuation byte.
inline bool is_char_boundary(std::string_view text, std::size_t pos) {
  return pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

// Replaces bytes that are not valid UTF-8 by U+FFFD so the text can be written as JSON.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace tamrix
