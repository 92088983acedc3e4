// Printer markup -> ESC/POS. Markup is plain text lines (split at line feeds only) that may carry
// the tags [CENTER], [RIGHT], [BOLD], [LARGE], [DOUBLE_WIDTH] and [DOUBLE_HEIGHT] anywhere in a
// line; a tag styles its whole line. Text is folded to ASCII ("₹" prints as "Rs.") because no code
// page is selected on the printer. Pure functions: no state, no failures.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "printer/types.h"

namespace tamrix::printer {

using Bytes = std::vector<std::uint8_t>;

// The receipt body: the styled lines, two closing line feeds, and a partial cut on USB and LAN
// printers with paper of 80 mm or more (serial and Bluetooth printers have no cutter to rely on).
Bytes render_markup(std::string_view markup, PrinterType type, std::uint32_t paperWidth);

// The whole job: printer reset, line spacing, the logo raster (empty: no logo), the body, and the
// cash-drawer pulse when asked for.
Bytes build_print_job(std::string_view markup, std::span<const std::uint8_t> logo, PrinterType type,
                      std::uint32_t paperWidth, bool kickCashDrawer);

// The character a non-ASCII character prints as, e.g. "Rs." for U+20B9; empty when it is dropped.
std::string_view fold_to_ascii(char32_t code);

}  // namespace tamrix::printer
