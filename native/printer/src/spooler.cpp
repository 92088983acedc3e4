#include "printer/spooler.h"

#include <optional>
#include <vector>

#include "base/unicode_text.h"
#include "printer/error_messages.h"
#include "printer/printer_list.h"

namespace tamrix::printer {
namespace {

constexpr int kIppNotFound = 0x0406;  // client-error-not-found

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The raw text of a failed step, worded for the cashier like every other printer failure.
std::string step_failure(std::string_view step, const platform::SpoolerError& error, std::string_view printer) {
  std::string raw =
      std::string(step) + " failed with CUPS error " + std::to_string(error.status) + " (" + error.keyword + ")";
  return classify_print_error(raw, printer);
}

// The listed queue the configured name stands for; the spooler treats queue names without
// regard to letter case, so an exact match wins and a case-blind one is next.
std::optional<std::string> listed_queue(const std::vector<platform::SpoolerDestination>& destinations,
                                        const std::string& name) {
  for (const auto& destination : destinations) {
    if (destination.name == name) return destination.name;
  }
  std::string lower = ascii_lower(name);
  for (const auto& destination : destinations) {
    if (ascii_lower(destination.name) == lower) return destination.name;
  }
  return std::nullopt;
}

}  // namespace

std::string clean_printer_name(std::string_view name) {
  std::string cleaned(name);
  for (char& c : cleaned) {
    if (c == '\n' || c == '\r' || c == ';') c = ' ';
  }
  return std::string(trim_unicode_whitespace(cleaned));
}

Expected<void, std::string> print_spooler_raw(std::string_view printer_name, std::span<const std::uint8_t> job,
                                              platform::PrintSpooler& spooler) {
  const std::string name = clean_printer_name(printer_name);
  if (name.empty()) return fail(std::string("Printer name is empty"));

  auto connection = spooler.connect();
  if (!connection.ok()) return fail(step_failure("OpenPrinter", connection.error(), name));
  platform::SpoolerConnection& session = **connection;

  auto destinations = session.list_destinations();
  if (!destinations.ok()) return fail(step_failure("OpenPrinter", destinations.error(), name));
  std::optional<std::string> queue = listed_queue(*destinations, name);
  if (!queue) {
    return fail(step_failure("OpenPrinter", platform::SpoolerError{kIppNotFound, "client-error-not-found"}, name));
  }

  auto job_id = session.create_job(*queue, kSpoolerDocumentName);
  if (!job_id.ok()) return fail(step_failure("StartDocPrinter", job_id.error(), name));

  if (auto started = session.start_document(*queue, *job_id, kSpoolerDocumentName); !started.ok()) {
    session.cancel_job(*queue, *job_id);
    return fail(step_failure("StartPagePrinter", started.error(), name));
  }
  if (auto written = session.write(job); !written.ok()) {
    session.cancel_job(*queue, *job_id);
    return fail(step_failure("WritePrinter", written.error(), name));
  }
  // The spooler confirms the document only when it is closed: until then the job has not been
  // handed over, so a refusal here is a failed write, not a detail to ignore.
  if (auto finished = session.finish_document(*queue); !finished.ok()) {
    session.cancel_job(*queue, *job_id);
    return fail(step_failure("WritePrinter", finished.error(), name));
  }
  return {};
}

PingResult resolve_windows_printer(std::string_view printer_name, platform::PrintSpooler& spooler) {
  const std::vector<SystemPrinterInfo> printers = list_windows_printers(spooler);
  const std::string target = ascii_lower(trim_unicode_whitespace(printer_name));

  const SystemPrinterInfo* found = nullptr;
  for (const auto& printer : printers) {
    if (ascii_lower(printer.name) == target) {
      found = &printer;
      break;
    }
  }
  if (found == nullptr) {
    for (const auto& printer : printers) {
      if (ascii_lower(printer.name).find(target) != std::string::npos) {
        found = &printer;
        break;
      }
    }
  }

  if (found == nullptr) {
    return PingResult{.success = false,
                      .error = "Printer '" + std::string(printer_name) + "' was not found in Windows printers.",
                      .isStandby = std::nullopt};
  }
  if (found->status == kPrinterOffline) {
    return PingResult{.success = false,
                      .error = "Printer '" + found->name +
                               "' is marked Offline in Windows. Check USB cable and ensure printer power is ON.",
                      .isStandby = std::nullopt};
  }
  return PingResult{.success = true, .error = std::nullopt, .isStandby = std::nullopt};
}

}  // namespace tamrix::printer
