#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "printer/printer_tasks.h"

namespace tamrix::printer {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Timers on a fake clock: scheduled steps wait until the test runs them, and checks run at once.
class FakeTaskHost final : public PrinterTaskHost {
 public:
  std::optional<json> read_stored_config() override {
    ++reads;
    return stored;
  }
  void schedule(std::chrono::seconds delay, std::function<void()> step) override {
    waits.push_back(delay);
    pending.push_back(std::move(step));
  }
  void run_check(std::function<PingResult()> check, std::function<void(std::optional<PingResult>)> done) override {
    if (check_job_fails) return done(std::nullopt);
    done(check());
  }

  // Lets the earliest timer fire.
  void fire() {
    ASSERT_FALSE(pending.empty());
    auto step = std::move(pending.front());
    pending.pop_front();
    step();
  }

  std::optional<json> stored;
  bool check_job_fails = false;
  int reads = 0;
  std::vector<std::chrono::seconds> waits;
  std::deque<std::function<void()>> pending;
};

struct RecordingCheck {
  std::vector<DesktopPrinterConfig> seen;
  bool succeed = false;

  PrinterCheck check() {
    return [this](const DesktopPrinterConfig& config) {
      seen.push_back(config);
      return PingResult{succeed, succeed ? std::nullopt : std::optional<std::string>("gone"), std::nullopt};
    };
  }
};

class PrinterTasks : public ::testing::Test {
 protected:
  // The steps hold the host; let go of them so nothing outlives the test.
  ~PrinterTasks() override { host->pending.clear(); }

  std::shared_ptr<FakeTaskHost> host = std::make_shared<FakeTaskHost>();
  RecordingCheck printer;
};

TEST(StoredPrinterConfig, ReadsObjectsAndTextsAlike) {
  const json object = {{"type", "BLUETOOTH"}, {"address", "COM5"}, {"baudRate", 9600}};
  const auto from_object = stored_printer_config(object);
  const auto from_text = stored_printer_config(json(object.dump()));
  ASSERT_TRUE(from_object && from_text);
  EXPECT_EQ(from_object->type, PrinterType::BLUETOOTH);
  EXPECT_EQ(from_text->address, "COM5");
  EXPECT_EQ(from_text->baudRate, 9600u);

  EXPECT_FALSE(stored_printer_config(std::nullopt));
  EXPECT_FALSE(stored_printer_config(json{{"type", "COM"}}));  // no address
  EXPECT_FALSE(stored_printer_config(json("not json")));
  EXPECT_FALSE(stored_printer_config(json(42)));
}

TEST_F(PrinterTasks, WarmupOpensASerialPortOnceAfterOneSecond) {
  host->stored = json{{"type", "Bluetooth"}, {"address", "COM5"}};
  printer_warmup(host, printer.check());
  EXPECT_EQ(host->waits, std::vector<std::chrono::seconds>{1s});
  EXPECT_EQ(host->reads, 0);
  host->fire();
  ASSERT_EQ(printer.seen.size(), 1u);
  EXPECT_TRUE(printer.seen[0].forceCheck);
  EXPECT_EQ(printer.seen[0].address, "COM5");
  EXPECT_TRUE(host->pending.empty());  // nothing further is scheduled
}

TEST_F(PrinterTasks, WarmupLeavesOtherPrintersAndMissingConfigurationsAlone) {
  for (const std::optional<json>& stored :
       {std::optional<json>{}, std::optional<json>(json{{"type", "USB"}, {"address", "POS"}}),
        std::optional<json>(json{{"type", "LAN"}, {"address", "10.0.0.5"}})}) {
    host->stored = stored;
    printer_warmup(host, printer.check());
    host->fire();
  }
  EXPECT_TRUE(printer.seen.empty());
  EXPECT_EQ(host->reads, 3);
}

TEST_F(PrinterTasks, KeepaliveBacksOffWhileTheCheckFailsAndReturnsToNinetySeconds) {
  host->stored = json{{"type", "COM"}, {"address", "COM3"}};
  printer_keepalive(host, printer.check());
  for (int cycle = 0; cycle < 6; ++cycle) host->fire();
  printer.succeed = true;
  host->fire();
  host->fire();
  printer.succeed = false;
  host->check_job_fails = true;  // a check job that does not complete counts as failed
  host->fire();

  EXPECT_EQ(host->waits, (std::vector<std::chrono::seconds>{90s, 180s, 360s, 720s, 900s, 900s, 900s, 90s, 90s, 180s}));
  ASSERT_EQ(printer.seen.size(), 8u);
  EXPECT_FALSE(printer.seen[0].forceCheck);  // the plain presence check, as stored
}

TEST_F(PrinterTasks, KeepaliveChecksNothingWithoutASerialPrinterButKeepsReading) {
  printer_keepalive(host, printer.check());
  host->fire();
  host->stored = json{{"type", "LAN"}, {"address", "10.0.0.5"}};
  host->fire();
  host->stored = json(R"({"type":"Bluetooth","address":"COM7"})");  // picked up at the next cycle
  host->fire();
  EXPECT_EQ(host->waits, (std::vector<std::chrono::seconds>{90s, 90s, 90s, 180s}));
  EXPECT_EQ(host->reads, 3);
  ASSERT_EQ(printer.seen.size(), 1u);
  EXPECT_EQ(printer.seen[0].address, "COM7");
}

TEST(KeepaliveWait, DoublesUpToNineHundredSeconds) {
  EXPECT_EQ(next_keepalive_wait(90s, true), 180s);
  EXPECT_EQ(next_keepalive_wait(720s, true), 900s);
  EXPECT_EQ(next_keepalive_wait(900s, true), 900s);
  EXPECT_EQ(next_keepalive_wait(900s, false), 90s);
}

}  // namespace
}  // namespace tamrix::printer
