// The two printer background tasks the setup starts: the warm-up opens a serial or Bluetooth
// printer's port one second after start, so the first ticket of the day does not wait for it,
// and the keep-alive checks such a printer every 90 seconds, backing off to 900 seconds while
// the check fails. Both read the stored configuration afresh each time, report nothing and
// write no log line. Timers, the blocking pool and the store come from a host so tests can run
// the schedule on a fake clock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "printer/types.h"

namespace tamrix::printer {

inline constexpr std::chrono::seconds kWarmupDelay{1};
inline constexpr std::chrono::seconds kKeepaliveWait{90};
inline constexpr std::chrono::seconds kKeepaliveMaxWait{900};

// What the tasks need of the program around them.
class PrinterTaskHost {
 public:
  virtual ~PrinterTaskHost() = default;
  // The store's value of "printer.config"; none when absent or when the store cannot be read.
  virtual std::optional<nlohmann::json> read_stored_config() = 0;
  // Calls `step` once `delay` has passed.
  virtual void schedule(std::chrono::seconds delay, std::function<void()> step) = 0;
  // Runs `check` on the pool for blocking work and hands `done` its answer, or none when the
  // job did not complete.
  virtual void run_check(std::function<PingResult()> check, std::function<void(std::optional<PingResult>)> done) = 0;
};

// The check both tasks run; ping_dispatch in the program.
using PrinterCheck = std::function<PingResult(const DesktopPrinterConfig&)>;
PrinterCheck default_printer_check();

// The configuration in a stored value: an object (or array) read as a configuration, or a JSON
// text holding one. None when there is no value or it cannot be read.
std::optional<DesktopPrinterConfig> stored_printer_config(const std::optional<nlohmann::json>& stored);

// The wait after a cycle: back to 90 s after a passed check (or no check), doubled up to 900 s
// after a failed one.
std::chrono::seconds next_keepalive_wait(std::chrono::seconds current, bool check_failed);

// Starts the warm-up: one forced check of a serial or Bluetooth printer after 1 second.
void printer_warmup(std::shared_ptr<PrinterTaskHost> host, PrinterCheck check = default_printer_check());

// Starts the keep-alive loop, which lives as long as the host keeps running its timers.
void printer_keepalive(std::shared_ptr<PrinterTaskHost> host, PrinterCheck check = default_printer_check());

}  // namespace tamrix::printer
