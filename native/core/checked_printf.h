// printf() and format() as SQL sees them on our connections, with one check before any work.
//
// SQLite 3.40's printf repeats %c one character per loop turn and keeps turning after the
// value has outgrown the length limit, so `printf('%.*c', 2000000000, 'x')` spends seconds
// inside a single step, where no statement time limit can reach it. The checked form reads the
// format as SQLite does (flags, widths and precisions, literal or taken by '*' from the
// arguments) and refuses a width or precision past the connection's length limit, or %c repeats
// that together pass it, with a clear error. Everything else is handed to the built-in printf
// on a private in-memory connection, so the value is exactly the one SQLite builds.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/database_error.h"

namespace tamrix::core {

// What a format asks SQLite's printf to build. `argument(i)` is the integer value SQLite reads
// from the i-th argument after the format (asked only for those a '*' takes), and
// `character_bytes(i)` the length of the character a %c takes from it (1 to 4 bytes); there are
// `argument_count` of them.
struct FormatDemand {
  std::int64_t widest_field = 0;    // the largest width or precision of any conversion
  std::int64_t repeated_chars = 0;  // the sum of the repeat counts of every %c
  std::int64_t repeated_bytes = 0;  // the same in bytes
};
FormatDemand printf_demand(std::string_view format, std::size_t argument_count,
                           const std::function<std::int64_t(std::size_t)>& argument,
                           const std::function<int(std::size_t)>& character_bytes);

// Registers the checked printf() and format() on `db`, replacing the built-ins there.
DbStatus install_checked_printf(sqlite3* db);

}  // namespace tamrix::core
