#include "printer/printer_tasks.h"

#include <algorithm>
#include <utility>

#include "printer/config_decoding.h"
#include "printer/print_dispatch.h"

namespace tamrix::printer {

namespace {

bool is_serial_kind(PrinterType type) { return type == PrinterType::COM || type == PrinterType::BLUETOOTH; }

// One cycle of the keep-alive: wait, read the configuration, check a serial printer, and
// schedule the next cycle with the wait its outcome calls for.
void keepalive_cycle(std::shared_ptr<PrinterTaskHost> host, PrinterCheck check, std::chrono::seconds wait) {
  PrinterTaskHost& scheduler = *host;
  scheduler.schedule(wait, [host = std::move(host), check = std::move(check), wait]() mutable {
    const auto config = stored_printer_config(host->read_stored_config());
    if (!config || !is_serial_kind(config->type)) {
      keepalive_cycle(std::move(host), std::move(check), kKeepaliveWait);
      return;
    }
    PrinterTaskHost& runner = *host;
    runner.run_check([check, config = *config] { return check(config); },
                     [host, check, wait](std::optional<PingResult> answer) mutable {
                       const bool failed = !answer || !answer->success;
                       keepalive_cycle(std::move(host), std::move(check), next_keepalive_wait(wait, failed));
                     });
  });
}

}  // namespace

PrinterCheck default_printer_check() {
  return [](const DesktopPrinterConfig& config) { return ping_dispatch(config); };
}

std::optional<DesktopPrinterConfig> stored_printer_config(const std::optional<nlohmann::json>& stored) {
  if (!stored) return std::nullopt;
  auto decoded = stored->is_string() ? decode_printer_config_text(stored->get_ref<const std::string&>())
                                     : decode_printer_config(*stored);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::chrono::seconds next_keepalive_wait(std::chrono::seconds current, bool check_failed) {
  if (!check_failed) return kKeepaliveWait;
  return std::min(current * 2, kKeepaliveMaxWait);
}

void printer_warmup(std::shared_ptr<PrinterTaskHost> host, PrinterCheck check) {
  PrinterTaskHost& scheduler = *host;
  scheduler.schedule(kWarmupDelay, [host = std::move(host), check = std::move(check)] {
    auto config = stored_printer_config(host->read_stored_config());
    if (!config || !is_serial_kind(config->type)) return;
    // Forced: the port is really opened, and stays open for the first job.
    config->forceCheck = true;
    host->run_check([check, config = *config] { return check(config); }, [](std::optional<PingResult>) {});
  });
}

void printer_keepalive(std::shared_ptr<PrinterTaskHost> host, PrinterCheck check) {
  keepalive_cycle(std::move(host), std::move(check), kKeepaliveWait);
}

}  // namespace tamrix::printer
