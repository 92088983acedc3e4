// The printer work behind printer_print, printer_test and printer_ping: whether a job carries
// the logo, how it is built and which transport takes it, which check a ping runs, the built-in
// test page, and the log lines the commands write. Everything here blocks on printer I/O, so it
// runs on the pool for blocking work, never on the main thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cups_spooler.h"
#include "printer/types.h"

namespace tamrix::printer {

// Larger contents are refused before anything is built or sent.
inline constexpr std::size_t kMaxPrintPayloadBytes = 10 * 1024 * 1024;
inline constexpr const char* kPayloadTooLarge = "Print payload exceeds 10 MB safety limit";
inline constexpr const char* kAddressNotConfigured = "Printer address is not configured";
inline constexpr const char* kDefaultTestPrinterName = "Thermal POS";

// Whether a job with this content, logo text and options carries the logo: never on a kitchen
// ticket ("KOT" or "KITCHEN" anywhere, case-sensitive), then the call's skipLogo, else the
// configuration's, else none on Bluetooth printers; and never without a non-blank logo text.
bool should_print_logo(const DesktopPrinterConfig& config, std::string_view content,
                       const std::optional<std::string>& logo, const std::optional<PrintOptions>& options);

// Builds the job and sends it by the printer kind. Every failure is inside the answer.
PrintResult print_dispatch(const DesktopPrinterConfig& config, std::string_view content,
                           const std::optional<std::string>& logo, const std::optional<PrintOptions>& options,
                           platform::PrintSpooler& spooler = platform::system_print_spooler());

// Checks that the printer can be reached, without printing.
PingResult ping_dispatch(const DesktopPrinterConfig& config,
                         platform::PrintSpooler& spooler = platform::system_print_spooler());

// The test page in printer markup, stamped with `now` in local time.
std::string build_test_page(const DesktopPrinterConfig& config,
                            std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The log lines of the three commands. `address` is the configured address as it came.
enum class PrintCommand { Print, Test };
// "[Printer] Print on <address> finished in <ms>ms -> success=<bool> err=None|Some(\"...\")".
std::string print_log_line(PrintCommand command, std::string_view address, std::chrono::milliseconds elapsed,
                           const PrintResult& result);
// "INFO" for a successful print, "ERROR" otherwise.
const char* print_log_level(const PrintResult& result);
// "[Printer] Ping failed for <address>: Some(\"...\")"; none for a successful ping (nothing is logged).
std::optional<std::string> ping_failure_log_line(std::string_view address, const PingResult& result);

// "None", or "Some(" + the text quoted with its quotes, backslashes and control characters
// escaped + ")".
std::string optional_error_text(const std::optional<std::string>& error);

}  // namespace tamrix::printer
