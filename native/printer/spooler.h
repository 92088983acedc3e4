// USB-type printers: the job goes to the system spooler as one raw document, which the spooler
// hands to the printer unchanged. When the spooler refuses it, the diagnosis tells whether the
// printer is missing or offline, which explains the failure better than the spooler's error.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "platform/cups_spooler.h"
#include "printer/types.h"

namespace tamrix::printer {

inline constexpr const char* kSpoolerDocumentName = "Tamrix Receipt";

// The configured name as the spooler gets it: line feeds, carriage returns and ';' become
// blanks, then white space is trimmed.
std::string clean_printer_name(std::string_view name);

// Prints `job` on the queue named `printer_name`. The name is used only when it names a queue
// the spooler lists (exactly, else ignoring ASCII letter case); nothing else reaches the
// spooler. Fails with "Printer name is empty", or with the cashier's wording of the failing
// step (the step names "OpenPrinter", "StartDocPrinter", "StartPagePrinter", "WritePrinter"
// followed by "failed with CUPS error <status> (<keyword>)").
Expected<void, std::string> print_spooler_raw(std::string_view printer_name, std::span<const std::uint8_t> job,
                                              platform::PrintSpooler& spooler = platform::system_print_spooler());

// Whether the named printer is installed and online: success, or the "not found" message with
// the name as passed in, or the "offline" message with the name as listed.
PingResult resolve_windows_printer(std::string_view printer_name,
                                   platform::PrintSpooler& spooler = platform::system_print_spooler());

}  // namespace tamrix::printer
