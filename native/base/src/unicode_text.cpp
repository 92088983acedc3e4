/*
 * Decodes UTF-8 one character at a time, and builds trimming and repair on that decoder. An
 * invalid byte is reported with length 1, so a scan can step over it and always moves forward. The
 * trims return views into the caller's text, while the repair builds a new string.
 */
#include "base/unicode_text.h"

namespace tamrix {

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

Utf8Char decode_utf8_at(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return Utf8Char{lead, 1, true};

  std::size_t length = 0;
  char32_t code = 0;
  // Narrowing the second byte's range is enough to refuse overlong forms, surrogates and values
  // past U+10FFFF without checking the finished code.
  unsigned char min_second = 0x80;
  unsigned char max_second = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    if (lead == 0xE0) min_second = 0xA0;  // overlong
    if (lead == 0xED) max_second = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    if (lead == 0xF0) min_second = 0x90;  // overlong
    if (lead == 0xF4) max_second = 0x8F;  // above U+10FFFF
  } else {
    return Utf8Char{};
  }
  if (pos + length > text.size()) return Utf8Char{};
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[pos + i]);
    if (!is_continuation(byte)) return Utf8Char{};
    if (i == 1 && (byte < min_second || byte > max_second)) return Utf8Char{};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code = (code << 6) | (byte & 0x3F);
  }
  return Utf8Char{code, length, true};
}

// U+200B and U+FEFF do not match, so the trims keep a zero width space or a byte order mark.
bool is_unicode_whitespace(char32_t code) {
  return (code >= 0x09 && code <= 0x0D) || code == 0x20 || code == 0x85 || code == 0xA0 || code == 0x1680 ||
         (code >= 0x2000 && code <= 0x200A) || code == 0x2028 || code == 0x2029 || code == 0x202F ||
         code == 0x205F || code == 0x3000;
}

std::string_view trim_leading_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Char c = decode_utf8_at(text, begin);
    if (!c.valid || !is_unicode_whitespace(c.code)) break;
    begin += c.length;
  }
  return text.substr(begin);
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  text = trim_leading_unicode_whitespace(text);
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the last character (at most three continuation bytes).
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    const Utf8Char c = decode_utf8_at(text, start);
    // The length test catches stray continuation bytes: in C2 A0 80 the step back reaches C2,
    // which decodes to a two-byte space ending before the 80, so trimming stops.
    if (!c.valid || start + c.length != end || !is_unicode_whitespace(c.code)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const Utf8Char c = decode_utf8_at(bytes, i);
    if (c.valid) {
      out.append(bytes.substr(i, c.length));
    } else {
      out.append("\xEF\xBF\xBD");  // U+FFFD for each byte that starts no valid character
    }
    // A truncated E2 82 therefore yields two replacement characters, one per byte.
    i += c.length;
  }
  return out;
}

}  // namespace tamrix
