// trim(), ltrim() and rtrim() with a set of characters, instr(), replace(), like() (LIKE) and
// glob() (GLOB) as SQL sees them on our connections, with one check before any work.
//
// Each of SQLite's built-ins compares its pattern (or every character of the set) at each place
// of the text, so the work grows with the product of the two lengths, all inside one step where
// no statement time limit can reach it: a 20,000-character set over 2 MB once held the
// connection, and every caller behind it, for 97 s. (Overriding like() turns off SQLite's LIKE
// index optimisation, which needs a NOCASE column or case_sensitive_like: the schema has none.) The checked form refuses a call whose worst
// case passes its bound below with a clear error. A search box's LIKE (an ASCII pattern) is then
// answered here by SQLite's own rules; any other call is handed to the built-in on a private
// connection, so the value is exactly the one SQLite builds.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "core/database_error.h"

namespace tamrix::core {

// The most one call may compare, about a third of a second of the slowest of each kind: trim's,
// LIKE's and GLOB's character by character, instr's and replace's a block of bytes at a time.
inline constexpr std::int64_t kMaxCharacterComparisons = std::int64_t{1} << 26;
inline constexpr std::int64_t kMaxByteComparisons = std::int64_t{1} << 32;

// How many calls the checked forms have handed on to the built-ins, on every connection so far.
std::uint64_t search_calls_handed_on_for_test();

// Registers the checked forms on `db`, replacing the built-ins there.
DbStatus install_checked_search(sqlite3* db);

}  // namespace tamrix::core
