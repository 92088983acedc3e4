// How deep a JSON text nests, measured on the text before any parser sees it. nlohmann parses
// iteratively, but copying, comparing and writing a value recurse once per level, so a hostile
// document of 100,000 brackets would exhaust the stack long after it was "safely" parsed.
// Every entry that takes JSON from outside refuses a text nested deeper than its limit first.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tamrix {

// Deep enough for every record this program exchanges, shallow enough for any stack.
inline constexpr std::size_t kMaxJsonNesting = 128;

// True when no bracket of the text (outside strings) opens more than `limit` levels deep.
// Malformed text is not judged here; the parser refuses it afterwards.
bool json_nesting_within(std::string_view text, std::size_t limit = kMaxJsonNesting);

// "nesting deeper than <limit> levels" when the text nests deeper than the limit.
std::optional<std::string> json_nesting_problem(std::string_view text, std::size_t limit = kMaxJsonNesting);

}  // namespace tamrix
