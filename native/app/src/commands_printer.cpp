// Printer commands. Every printer job runs on the pool for blocking work; a print or test print
// logs its outcome and duration, a ping only its failure.
#include <chrono>

#include "app/src/command_support.h"
#include "printer/print_dispatch.h"
#include "printer/printer_list.h"
#include "printer/serial_ports.h"
#include "printer/serial_transport.h"

namespace tamrix::app::commands {

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock is not moved by changes to the system time. The cast cuts off fractions, so
// 12.9 ms is logged as 12.
std::chrono::milliseconds elapsed_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Runs a print job (the body's work) and logs its line: the shared part of printer_print and
// printer_test.
template <class Work>
void run_print_job(const Call& call, printer::PrintCommand kind, const std::string& address, Work work) {
  // Taken before the job is queued, so the logged duration includes the wait for the lane: 300 ms
  // waiting and 200 ms printing are logged as 500.
  const Clock::time_point start = Clock::now();
  answer_from_blocking_pool(call, [logger = call.state->logger, kind, address, start, work = std::move(work)] {
    // If work throws, the log line below is skipped and the pool helper rejects the call.
    const printer::PrintResult result = work();
    logger->log(printer::print_log_level(result), printer::print_log_line(kind, address, elapsed_since(start), result));
    // A print that failed without throwing still resolves the call; the page learns of the failure
    // from the record.
    return Reply::value(printer::to_json(result));
  }, Runtime::Lane::Printing);
}

}  // namespace

// All four arguments are decoded before anything is queued, so a malformed call never reaches the
// printer.
void printer_print(const Call& call) {
  auto config = call.args.printer_config("config");
  if (!config) return call.reject_argument(config.error());
  auto content = call.args.text("content");
  if (!content) return call.reject_argument(content.error());
  auto logo = call.args.optional_text("logoBase64");
  if (!logo) return call.reject_argument(logo.error());
  auto options = call.args.print_options("options");
  if (!options) return call.reject_argument(options.error());

  // A copy, because config is moved into the job in the same call that passes the address; a
  // reference into config could be read after the move.
  const std::string address = config->address;
  run_print_job(call, printer::PrintCommand::Print, address,
                [config = std::move(*config), content = std::move(*content), logo = std::move(*logo),
                 options = std::move(*options), spooler = call.context.app.spooler] {
                  // A spooler given in the application handle takes precedence, and the system one
                  // is used when there is none.
                  return printer::print_dispatch(config, content, logo, options,
                                                 spooler ? *spooler : platform::system_print_spooler());
                });
}

void printer_test(const Call& call) {
  auto config = call.args.printer_config("config");
  if (!config) return call.reject_argument(config.error());

  const std::string address = config->address;
  // The test page takes the same dispatch as a real print, so it exercises the same path to the
  // printer. The kind passed here only changes the log line.
  run_print_job(call, printer::PrintCommand::Test, address,
                [config = std::move(*config), spooler = call.context.app.spooler] {
                  // No logo and no options, so no drawer pulse.
                  return printer::print_dispatch(config, printer::build_test_page(config), std::nullopt, std::nullopt,
                                                 spooler ? *spooler : platform::system_print_spooler());
                });
}

void printer_ping(const Call& call) {
  auto config = call.args.printer_config("config");
  if (!config) return call.reject_argument(config.error());

  // Uses the printing lane like the print jobs, but not run_print_job, since a ping that succeeds
  // should leave no line in the log.
  answer_from_blocking_pool(
      call, [logger = call.state->logger, config = std::move(*config), spooler = call.context.app.spooler] {
        const printer::PingResult result =
            printer::ping_dispatch(config, spooler ? *spooler : platform::system_print_spooler());
        // The line is present only when there is a failure to report.
        if (auto line = printer::ping_failure_log_line(config.address, result)) logger->log("WARN", *line);
        return Reply::value(printer::to_json(result));
      },
      Runtime::Lane::Printing);
}

void printer_disconnect(const Call& call) {
  // Waits for a serial print under way, which holds the port's lock.
  printer::close_cached_serial_port();
  // Runs in the body itself, not on the pool, so null is sent only after the close has returned.
  call.respond.resolve(nlohmann::json(nullptr));
}

void printer_get_printers(const Call& call) {
  // Listing names no lane and so takes the default Blocking one, apart from the print jobs.
  answer_from_blocking_pool(call, [spooler = call.context.app.spooler] {
    return Reply::value(printer::printer_get_printers(spooler ? *spooler : platform::system_print_spooler()));
  });
}

void printer_get_serial_ports(const Call& call) {
  answer_from_blocking_pool(call, [] { return Reply::value(printer::printer_get_serial_ports()); });
}

}  // namespace tamrix::app::commands
