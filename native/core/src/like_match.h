// LIKE for the patterns a search box sends, answered without a trip to the built-in: a pattern of
// ASCII characters only, matched with SQLite's own rules (ASCII letters in either case, '_' one
// UTF-8 character, '%' any run of them, an escape character making the next one plain).
#pragma once

#include <optional>
#include <string_view>

namespace tamrix::core {

// Whether `text` matches `pattern` as SQLite's like() decides; `escape` is its one-byte ASCII
// escape character, or 0 for none. Both end at their first NUL, as SQLite reads them. Answers
// nothing for a pattern holding a byte outside ASCII, which is left to the built-in. The work is
// at most the product of the two lengths.
std::optional<bool> like_ascii_pattern(std::string_view pattern, std::string_view text, char escape);

}  // namespace tamrix::core
