/*
 * Connects the printer tasks to the runtime's pools and the secure store. Each start function
 * builds its own host and hands it to the task through a shared pointer; the task then reads its
 * configuration, sets its delays and runs its checks through that host.
 */
#include "app/printer_background.h"

#include <exception>
#include <utility>

#include "printer/printer_tasks.h"

namespace tamrix::app {

namespace {

// The printer tasks' timers run on the worker pool and their checks on the blocking pool.
class RuntimePrinterTaskHost final : public printer::PrinterTaskHost {
 public:
  RuntimePrinterTaskHost(Runtime& runtime, std::shared_ptr<SecureStore> store)
      : runtime_(runtime), store_(std::move(store)) {}

  std::optional<nlohmann::json> read_stored_config() override {
    // A read that yields nothing reaches the task as no configuration.
    auto value = store_->get("printer.config");
    if (!value) return std::nullopt;
    return std::move(*value);
  }

  void schedule(std::chrono::seconds delay, std::function<void()> step) override {
    runtime_.spawn_after(delay, std::move(step));
  }

  void run_check(std::function<printer::PingResult()> check,
                 std::function<void(std::optional<printer::PingResult>)> done) override {
    runtime_.spawn_blocking([check = std::move(check), done = std::move(done)] {
      std::optional<printer::PingResult> answer;
      try {
        answer = check();
      } catch (const std::exception&) {
        // A check that did not complete counts as a failed one.
      }
      // Called outside the try block, so an exception from `done` is not taken for a failed check
      // and `done` is not called twice.
      done(std::move(answer));
    });
  }

 private:
  // Held by reference, so the runtime must outlive this host.
  Runtime& runtime_;
  std::shared_ptr<SecureStore> store_;
};

}  // namespace

void start_printer_warmup(Runtime& runtime, std::shared_ptr<SecureStore> store) {
  printer::printer_warmup(std::make_shared<RuntimePrinterTaskHost>(runtime, std::move(store)));
}

void start_printer_keepalive(Runtime& runtime, std::shared_ptr<SecureStore> store) {
  printer::printer_keepalive(std::make_shared<RuntimePrinterTaskHost>(runtime, std::move(store)));
}

}  // namespace tamrix::app
