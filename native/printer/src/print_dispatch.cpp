/*
 * Carries out print and ping requests on the transport that fits the configured printer type, and
 * words the test page and log lines. print_dispatch checks the size, decides on the logo, builds
 * the whole job in memory and only then picks spooler, network or serial port. ping_dispatch makes
 * the same choice by type but builds no job. Failures travel back as text inside the result, which
 * the log helpers then quote.
 */
#include "printer/print_dispatch.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "base/unicode_text.h"
#include "printer/error_messages.h"
#include "printer/logo.h"
#include "printer/markup.h"
#include "printer/network_transport.h"
#include "printer/serial_transport.h"
#include "printer/spooler.h"

namespace tamrix::printer {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The first setting that is present decides: the options of this job, then the printer's
// configuration, then the type. A present false counts as a decision, so skipLogo=false in the
// options prints the logo even on a Bluetooth printer or where the configuration says true.
bool logo_switched_off(const DesktopPrinterConfig& config, const std::optional<PrintOptions>& options) {
  if (options && options->skipLogo) return *options->skipLogo;
  if (config.skipLogo) return *config.skipLogo;
  // Bluetooth printers are slow enough that a raster costs seconds per receipt.
  return config.type == PrinterType::BLUETOOTH;
}

PrintResult failed(std::string error) { return PrintResult{false, std::move(error), std::nullopt}; }

PrintResult print_on_spooler(const DesktopPrinterConfig& config, const Bytes& job, platform::PrintSpooler& spooler) {
  auto printed = print_spooler_raw(config.address, job, spooler);
  if (printed) return PrintResult{true, std::nullopt, std::nullopt};
  // "Not installed" or "offline" explains the failure better than the spooler's step error.
  PingResult diagnosis = resolve_windows_printer(config.address, spooler);
  // If the printer resolves without trouble, the diagnosis explains nothing and the spooler's own
  // error is reported.
  if (!diagnosis.success && diagnosis.error) return failed(*diagnosis.error);
  return failed(printed.error());
}

bool starts_with_com(std::string_view address) {
  if (address.size() < 3) return false;
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  return upper(address[0]) == 'C' && upper(address[1]) == 'O' && upper(address[2]) == 'M';
}

const char* interface_name(PrinterType type) {
  switch (type) {
    case PrinterType::USB:
      return "USB";
    case PrinterType::COM:
      return "SERIAL";
    case PrinterType::LAN:
      return "NETWORK";
    case PrinterType::BLUETOOTH:
      return "BLUETOOTH";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new type is not handled.
  return "USB";
}

std::string local_date_time(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char buffer[32];
  // strftime returns the length without the terminator, 19 for a four-digit year, and that length
  // bounds the string.
  const std::size_t written = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(buffer, written);
}

// The text between double quotes with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : to_valid_utf8(text)) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char escape[12];
          std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escape;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

bool should_print_logo(const DesktopPrinterConfig& config, std::string_view content,
                       const std::optional<std::string>& logo, const std::optional<PrintOptions>& options) {
  // Kitchen tickets never carry a logo, whatever the options say. The match is case-sensitive and
  // may be anywhere in the content.
  if (contains(content, "KOT") || contains(content, "KITCHEN")) return false;
  if (logo_switched_off(config, options)) return false;
  return logo && !trim_unicode_whitespace(*logo).empty();
}

PrintResult print_dispatch(const DesktopPrinterConfig& config, std::string_view content,
                           const std::optional<std::string>& logo, const std::optional<PrintOptions>& options,
                           platform::PrintSpooler& spooler) {
  // The limit applies to the markup as passed in, before rendering and without the logo.
  if (content.size() > kMaxPrintPayloadBytes) return failed(kPayloadTooLarge);

  const std::uint32_t paper_width = config.paperWidth;
  std::optional<Bytes> raster;
  // Dereferencing logo relies on should_print_logo returning true only when it holds a value. If
  // no raster comes back, the receipt still prints, with an empty span in the logo's place.
  if (should_print_logo(config, content, logo, options)) raster = cached_logo_raster(*logo, paper_width);
  const bool kick = options && options->kickCashDrawer;
  const Bytes job =
      build_print_job(content, raster ? std::span<const std::uint8_t>(*raster) : std::span<const std::uint8_t>(),
                      config.type, paper_width, kick);

  switch (config.type) {
    case PrinterType::USB:
      return print_on_spooler(config, job, spooler);
    case PrinterType::LAN: {
      auto sent = print_network(config.address, job);
      if (sent) return PrintResult{true, std::nullopt, std::nullopt};
      return failed(classify_print_error(sent.error(), config.address));
    }
    case PrinterType::COM:
    case PrinterType::BLUETOOTH:
      return print_serial(config.address, job, config.baudRate);
  }
  return failed("Unsupported printer type");
}

PingResult ping_dispatch(const DesktopPrinterConfig& config, platform::PrintSpooler& spooler) {
  // Trimmed before the test, so an address of blanks alone counts as not configured.
  const std::string address(trim_unicode_whitespace(config.address));
  if (address.empty()) return PingResult{false, std::string(kAddressNotConfigured), std::nullopt};

  switch (config.type) {
    case PrinterType::USB:
      // A USB-type printer may name a serial port directly.
      if (starts_with_com(address)) return check_serial_port(address);
      return resolve_windows_printer(address, spooler);
    case PrinterType::LAN: {
      auto reached = ping_network(address);
      if (reached) return PingResult{true, std::nullopt, std::nullopt};
      return PingResult{false, classify_print_error(reached.error(), address), std::nullopt};
    }
    case PrinterType::COM:
    case PrinterType::BLUETOOTH:
      // Only the forced check is given the baud rate; the ordinary one works from the port's
      // address alone.
      if (config.forceCheck) return ping_serial(address, config.baudRate);
      return check_serial_port(address);
  }
  return PingResult{false, std::string("Unsupported printer type"), std::nullopt};
}

std::string build_test_page(const DesktopPrinterConfig& config, std::chrono::system_clock::time_point now) {
  // Columns per line: 48 on 80 mm paper, 32 for every other width.
  const std::string rule(config.paperWidth == 80 ? 48 : 32, '=');
  const std::vector<std::string> lines{
      rule,
      "[CENTER][BOLD][LARGE]TEST PRINT",
      rule,
      "",
      "[BOLD]Printer: " + config.name.value_or(kDefaultTestPrinterName),
      std::string("Interface: ") + interface_name(config.type),
      "Address: " + config.address,
      "Paper Width: " + std::to_string(config.paperWidth) + "mm",
      "Date & Time: " + local_date_time(now),
      "",
      rule,
      "[CENTER]TEST PRINT SUCCESSFUL",
      "[CENTER]Printer is working properly.",
      rule,
      "\n\n\n",
  };
  std::string page;
  // Newlines go between entries, not after the last. The final entry is itself three newlines, so
  // with the joining one the page ends in four, which render_markup turns into four blank lines
  // below the closing rule.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) page.push_back('\n');
    page += lines[i];
  }
  return page;
}

// Keeps a missing error apart from an empty one: None against Some(""). Quoting also keeps a
// multi-line error on one log line.
std::string optional_error_text(const std::optional<std::string>& error) {
  if (!error) return "None";
  return "Some(" + debug_quoted(*error) + ")";
}

// A successful job gives, for example, [Printer] Print on COM3 finished in 120ms -> success=true
// err=None.
std::string print_log_line(PrintCommand command, std::string_view address, std::chrono::milliseconds elapsed,
                           const PrintResult& result) {
  std::string line = command == PrintCommand::Print ? "[Printer] Print on " : "[Printer] Test print on ";
  line += address;
  line += " finished in " + std::to_string(elapsed.count()) + "ms -> success=";
  line += result.success ? "true" : "false";
  line += " err=" + optional_error_text(result.error);
  return line;
}

const char* print_log_level(const PrintResult& result) { return result.success ? "INFO" : "ERROR"; }

// An empty result means there is nothing to log, because the ping succeeded.
std::optional<std::string> ping_failure_log_line(std::string_view address, const PingResult& result) {
  if (result.success) return std::nullopt;
  return "[Printer] Ping failed for " + std::string(address) + ": " + optional_error_text(result.error);
}

}  // namespace tamrix::printer
