#include "mesh/white_space.h"

#include <cstdint>

namespace tamrix::mesh {

namespace {

struct Decoded {
  std::uint32_t code_point;  // kMalformed for a byte that starts no well-formed sequence
  size_t length;
};
constexpr std::uint32_t kMalformed = 0xFFFFFFFF;

Decoded decode_at(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return {lead, 1};
  size_t length = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
  } else {
    return {kMalformed, 1};
  }
  if (i + length > text.size()) return {kMalformed, 1};
  std::uint32_t value = lead & (0xFFu >> (length + 1));
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {kMalformed, 1};
    value = (value << 6) | (byte(i + k) & 0x3Fu);
  }
  return {value, length};
}

// The characters with the Unicode White_Space property.
bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string trim_white_space(std::string_view text) {
  size_t begin = text.size();
  size_t end = 0;
  // Walk forward so every multi-byte character is decoded from its first byte.
  for (size_t i = 0; i < text.size();) {
    const Decoded c = decode_at(text, i);
    if (!is_white_space(c.code_point)) {
      if (begin == text.size()) begin = i;
      end = i + c.length;
    }
    i += c.length;
  }
  if (begin >= end) return {};
  return std::string(text.substr(begin, end - begin));
}

}  // namespace tamrix::mesh
