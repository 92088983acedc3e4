/*
 * Measures how deeply arrays and objects nest in raw JSON text in one pass, without recursion or
 * checking the syntax.
 */
#include "base/json_depth.h"

namespace tamrix {

bool json_nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // A backslash shields exactly one character, so \" does not end the string and the brackets
      // after it stay uncounted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With limit 2, "[[1]]" passes and "[[[" stops at its third bracket.
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::optional<std::string> json_nesting_problem(std::string_view text, std::size_t limit) {
  if (json_nesting_within(text, limit)) return std::nullopt;
  return "nesting deeper than " + std::to_string(limit) + " levels";
}

}  // namespace tamrix
