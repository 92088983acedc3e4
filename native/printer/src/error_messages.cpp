/*
 * Rewords raw printing errors as advice a cashier can act on, with the printer, port or address
 * filled in. The raw text is trimmed and lower-cased, then held against an ordered table of phrase
 * tests, and the first match supplies the message. Text that matches nothing is handed back as it
 * is, shortened when long, and empty text gets a message of its own.
 */
#include "printer/error_messages.h"

#include <array>

#include "base/unicode_text.h"

namespace tamrix::printer {

namespace {

// Counts bytes, not characters, and leaves out the "..." added after a cut.
constexpr std::size_t kMaxPassThroughBytes = 200;

constexpr std::string_view kNotResponding = "Printer on '{}' is not responding. Please check power and cable.";
constexpr std::string_view kUsbOffline = "Printer '{}' is disconnected or offline. Please check USB cable and power.";
constexpr std::string_view kPortMissing =
    "The port '{}' is disconnected or the printer is turned OFF. Please turn ON your printer and make sure it is "
    "paired in Windows Bluetooth settings.";
constexpr std::string_view kPortBusy = "Port '{}' is busy. Please wait a moment and click Recheck.";
constexpr std::string_view kTimedOut =
    "Printer on '{}' is disconnected or turned OFF. Please turn ON your printer and check Bluetooth pairing.";
constexpr std::string_view kLostMidPrint =
    "Printer connection on '{}' was lost mid-print. Please check battery and reconnect.";
constexpr std::string_view kBaudMismatch = "Baud rate mismatch on '{}'. Try standard 9600 or 115200 baud.";
constexpr std::string_view kSpoolerSend =
    "Windows Spooler could not send data to '{}'. Check if the USB cable is plugged in and printer is turned ON.";
constexpr std::string_view kNoSuchPrinter =
    "Could not access printer '{}'. Please verify the exact printer name in Windows Control Panel > Printers.";
constexpr std::string_view kRefused =
    "Network printer at '{}' refused connection. Check the IP address and verify port 9100 is open.";
constexpr std::string_view kUnreachable = "Network printer at '{}' is unreachable. Verify Wi-Fi / Ethernet connection.";

// The message must contain "{}", as the templates above do. Only its first "{}" is replaced, and
// the target is never searched, so a printer name that itself contains "{}" comes out unchanged.
std::string with_target(std::string_view message, std::string_view target) {
  const auto at = message.find("{}");
  std::string out(message.substr(0, at));
  out.append(target);
  out.append(message.substr(at + 2));
  return out;
}

// Changes only A to Z and leaves the bytes of other characters alone, so UTF-8 text stays intact
// whatever the locale.
std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Each test gets both forms of the text, since one rule depends on letter case. Phrases tested
// against the lower-cased form must be written in lower case, or they can never match.
struct Rule {
  bool (*test)(std::string_view lower, std::string_view as_received);
  std::string_view message;
};

bool has(std::string_view text, std::string_view phrase) { return text.find(phrase) != std::string_view::npos; }

// Tried in order; the first match decides (a PowerShell text mentioning "access denied" is still
// an offline USB printer).
constexpr std::array<Rule, 19> kRules{{
      {[](auto lower, auto) {
         return has(lower, "command failed") || has(lower, "powershell") || has(lower, "syntaxerror") ||
                has(lower, "ciminstance") || has(lower, "get-printer");
       },
       kUsbOffline},
      {[](auto lower, auto) { return has(lower, "does not exist"); }, kPortMissing},
      {[](auto lower, auto) { return has(lower, "cannot find the file specified"); }, kPortMissing},
      // Case matters here: the phrase comes from the serial library's own "Open" error.
      {[](auto, auto received) { return has(received, "Open") && has(received, "0 argument"); }, kPortMissing},
      {[](auto lower, auto) { return has(lower, "access") && has(lower, "denied"); }, kPortBusy},
      {[](auto lower, auto) { return has(lower, "sharing violation"); }, kPortBusy},
      {[](auto lower, auto) { return has(lower, "semaphore timeout"); }, kTimedOut},
      {[](auto lower, auto) { return has(lower, "timed out"); }, kTimedOut},
      {[](auto lower, auto) { return has(lower, "timeout"); }, kTimedOut},
      {[](auto lower, auto) { return has(lower, "device not functioning"); }, kLostMidPrint},
      {[](auto lower, auto) { return has(lower, "broken pipe"); }, kLostMidPrint},
      {[](auto lower, auto) { return has(lower, "parameter is incorrect"); }, kBaudMismatch},
      {[](auto lower, auto) { return has(lower, "sendbytestoprinter failed"); }, kSpoolerSend},
      {[](auto lower, auto) { return has(lower, "writeprinter failed"); }, kSpoolerSend},
      {[](auto lower, auto) { return has(lower, "openprinter") && has(lower, "failed"); }, kNoSuchPrinter},
      {[](auto lower, auto) { return has(lower, "econnrefused"); }, kRefused},
      {[](auto lower, auto) { return has(lower, "connection refused"); }, kRefused},
      {[](auto lower, auto) { return has(lower, "ehostunreach"); }, kUnreachable},
      {[](auto lower, auto) { return has(lower, "host unreachable"); }, kUnreachable},
}};

}  // namespace

std::string classify_print_error(std::string_view raw, std::string_view target) {
  const std::string_view text = trim_unicode_whitespace(raw);
  if (text.empty()) return with_target(kNotResponding, target);

  const std::string lower = ascii_lowercase(text);
  // A new rule's place matters: "WritePrinter failed: timed out" meets the "timed out" rule before
  // the "writeprinter failed" one, so it is reported as a printer that is turned off and not as a
  // spooler failure.
  for (const Rule& rule : kRules) {
    if (rule.test(lower, text)) return with_target(rule.message, target);
  }

  // Unmatched text goes out without the target's name.
  if (text.size() <= kMaxPassThroughBytes) return std::string(text);
  // The cut moves back to the start of a character so that the result stays valid UTF-8. If a
  // two-byte character fills bytes 199 and 200, counted from 0, the cut falls to 199 and the
  // answer has 202 bytes with the dots.
  std::size_t cut = kMaxPassThroughBytes;
  while (cut > 0 && !is_char_boundary(text, cut)) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

}  // namespace tamrix::printer
