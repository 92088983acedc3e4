// Cashier-facing wording for low-level printer failures (OS error texts, serial, spooler and
// network messages).
#pragma once

#include <string>
#include <string_view>

namespace tamrix::printer {

// Rewords `raw` into one of the printer messages naming `target` (the address, port or printer
// name the caller chose), or passes it through, trimmed, when no known phrase occurs in it; a
// pass-through longer than 200 bytes is cut at a character boundary and ends with "...".
std::string classify_print_error(std::string_view raw, std::string_view target);

}  // namespace tamrix::printer
