#include "core/src/like_match.h"

namespace tamrix::core {

namespace {

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// The place after the character starting at `at`: a lead byte takes every continuation byte
// after it, as SQLite reads UTF-8; any other byte is a character of its own.
std::size_t next_character(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at++]);
  if (lead >= 0xC0) {
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return at;
}

}  // namespace

std::optional<bool> like_ascii_pattern(std::string_view pattern, std::string_view text, char escape) {
  pattern = pattern.substr(0, pattern.find('\0'));
  text = text.substr(0, text.find('\0'));
  const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (!ascii(pattern[i])) return std::nullopt;
    if (escape != 0 && pattern[i] == escape) {
      // An escape character with nothing after it matches no text at all.
      if (++i == pattern.size()) return false;
      if (!ascii(pattern[i])) return std::nullopt;
    }
  }

  // Matches left to right; on a mismatch the last '%' takes one more character and the pattern
  // after it is tried again from there. Each '%' only ever moves forward, so the work is at most
  // the product of the two lengths.
  std::size_t p = 0;
  std::size_t t = 0;
  std::optional<std::size_t> after_wildcard;  // the pattern after the last '%'
  std::size_t wildcard_took_to = 0;           // the text the last '%' has taken, up to here
  for (;;) {
    if (p < pattern.size()) {
      char c = pattern[p];
      if (c == '%') {
        after_wildcard = ++p;
        wildcard_took_to = t;
        continue;
      }
      if (c == '_') {
        if (t < text.size()) {
          t = next_character(text, t);
          ++p;
          continue;
        }
      } else {
        std::size_t width = 1;
        if (escape != 0 && c == escape) {
          c = pattern[p + 1];
          width = 2;
        }
        // An ASCII character of the text is a whole character: no lead byte takes it.
        if (t < text.size() && folded(text[t]) == folded(c)) {
          ++t;
          p += width;
          continue;
        }
      }
    } else if (t == text.size()) {
      return true;
    }
    if (!after_wildcard || wildcard_took_to >= text.size()) return false;
    wildcard_took_to = next_character(text, wildcard_took_to);
    t = wildcard_took_to;
    p = *after_wildcard;
  }
}

}  // namespace tamrix::core
