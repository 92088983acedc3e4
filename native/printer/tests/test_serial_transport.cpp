#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/fake_serial_tree.h"
#include "printer/serial_transport.h"
#include "printer/types.h"

namespace tamrix::printer {
namespace {

using namespace std::chrono_literals;
using testing::FakeSerialTree;
using testing::PtyPeer;

constexpr const char* kBusy = "Port 'COM5' is busy. Please wait a moment and click Recheck.";
constexpr const char* kNotFunctioning = "A device attached to the system is not functioning";
constexpr const char* kTimedOut =
    "Printer on 'COM5' is disconnected or turned OFF. Please turn ON your printer and check Bluetooth pairing.";

std::string port_off(const std::string& port) {
  return "The port '" + port +
         "' is disconnected or the printer is turned OFF. Please turn ON your printer and make sure it is paired in "
         "Windows Bluetooth settings.";
}

// A job longer than one write piece, with every byte value in it.
std::vector<std::uint8_t> make_job(std::size_t size = 10000) {
  std::vector<std::uint8_t> job(size);
  for (std::size_t i = 0; i < size; ++i) job[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return job;
}

speed_t line_speed(const PtyPeer& peer) {
  termios settings{};
  EXPECT_EQ(::tcgetattr(peer.fd(), &settings), 0);
  return ::cfgetospeed(&settings);
}

class SerialTransport : public ::testing::Test {
 protected:
  SerialTransport() {
    close_cached_serial_port();
    tree.write_map(R"({"ports": {
        "COM4": "usb:1a86:7523:U4:1.0",
        "COM5": "usb:0416:5011:P5:1.0",
        "COM6": "usb:0416:5011:P6:1.0",
        "COM7": "bluetooth:AABBCCDDEE07:1",
        "COM8": "usb:0a12:0001:H8:1.0"}})");
  }
  ~SerialTransport() override { close_cached_serial_port(); }

  PtyPeer& add_usb(const std::string& name, const std::string& product, const std::string& socket,
                   const std::string& serial, const std::string& vendor = "0416", const std::string& id = "5011") {
    tree.add_usb_tty(name, product, socket, serial, vendor, id);
    return tree.add_node(name);
  }
  PtyPeer& add_com5() { return add_usb("ttyUSB0", "POS-80 Printer", "1-1", "P5"); }
  PtyPeer& add_com6() { return add_usb("ttyUSB1", "Thermal Receipt", "1-2", "P6"); }

  FakeSerialTree tree;
};

TEST_F(SerialTransport, PrintsTheExactJobAndKeepsThePortOpenPerBaudRate) {
  PtyPeer& printer = add_com5();
  const auto job = make_job();
  const std::uint64_t opens = platform::serial_open_count();

  const PrintResult first = print_serial(" com5: ", job, std::nullopt);
  EXPECT_EQ(to_json(first).dump(), R"({"success":true})");
  EXPECT_EQ(printer.read(job.size()), job);
  EXPECT_EQ(platform::serial_open_count(), opens + 1);
  EXPECT_EQ(line_speed(printer), B9600);

  const std::vector<std::uint8_t> small{0x1B, 0x40, '\n', '\r', 0x00, 0xFF};
  struct Step {
    std::optional<std::uint32_t> baud;
    std::uint64_t opens_after;
    speed_t speed;
  };
  const Step steps[] = {
      {9600, 1, B9600},     // same rate: the held port is reused
      {19200, 2, B19200},   // another rate: reopened
      {256000, 3, B9600},   // not an allowed rate: 9600, so reopened again
      {0, 3, B9600},
      {std::nullopt, 3, B9600},
  };
  for (const Step& step : steps) {
    EXPECT_TRUE(print_serial("COM5", small, step.baud).success);
    EXPECT_EQ(printer.read(small.size()), small);
    EXPECT_EQ(platform::serial_open_count(), opens + step.opens_after) << step.baud.value_or(0);
    EXPECT_EQ(line_speed(printer), step.speed);
  }

  EXPECT_EQ(to_json(check_serial_port("com5")).dump(), R"({"success":true,"isStandby":false})");
  close_cached_serial_port();
  close_cached_serial_port();  // nothing held: nothing to do
  EXPECT_EQ(to_json(check_serial_port("COM5")).dump(), R"({"success":true,"isStandby":true})");
  EXPECT_TRUE(print_serial("COM5", small, std::nullopt).success);
  EXPECT_EQ(platform::serial_open_count(), opens + 4);
}

TEST_F(SerialTransport, NamesThatAreNotComPortsOpenNothing) {
  add_com5();
  const std::uint64_t opens = platform::serial_open_count();
  for (const char* name : {"LPT1", "CO", "", " lpt1 ", "USB001"}) {
    const PrintResult printed = print_serial(name, make_job(10), 9600);
    EXPECT_FALSE(printed.success);
    EXPECT_EQ(printed.error, "Invalid serial COM port: '" + std::string(name) + "'");
    const PingResult pinged = ping_serial(name, 9600);
    EXPECT_EQ(pinged.error, "Invalid COM port: '" + std::string(name) + "'");
    EXPECT_EQ(pinged.isStandby, std::nullopt);
  }
  EXPECT_EQ(platform::serial_open_count(), opens);
}

TEST_F(SerialTransport, FailingConfiguredPortFallsBackToAnotherPrinter) {
  PtyPeer& printer = add_com5();
  PtyPeer& other = add_com6();
  const auto job = make_job();

  const PrintResult printed = print_serial("COM3", job, std::nullopt);
  EXPECT_EQ(to_json(printed).dump(), R"({"success":true,"migratedPort":"COM5"})");
  EXPECT_EQ(printer.read(job.size()), job);
  EXPECT_TRUE(other.read_pending().empty());

  // The port used stays open for the saved printer's next job.
  const std::uint64_t opens = platform::serial_open_count();
  EXPECT_TRUE(print_serial("COM5", job, std::nullopt).success);
  EXPECT_EQ(printer.read(job.size()), job);
  EXPECT_EQ(platform::serial_open_count(), opens);
}

TEST_F(SerialTransport, HeldPortThatStopsWorkingIsReopenedThenReplaced) {
  PtyPeer& printer = add_com5();
  PtyPeer& other = add_com6();
  const auto job = make_job();
  ASSERT_TRUE(print_serial("COM5", job, std::nullopt).success);
  printer.read(job.size());

  printer.close();  // switched off: its device node goes away
  const PrintResult printed = print_serial("COM5", job, std::nullopt);
  EXPECT_EQ(to_json(printed).dump(), R"({"success":true,"migratedPort":"COM6"})");
  EXPECT_EQ(other.read(job.size()), job);
  EXPECT_EQ(check_serial_port("COM6").isStandby, false);
}

TEST_F(SerialTransport, AudioAndUnknownPortsAreNeverTriedButSystemPortsAre) {
  PtyPeer& unknown = add_usb("ttyUSB4", "Gadget", "1-4", "U4", "1a86", "7523");       // COM4
  PtyPeer& audio = add_usb("ttyUSB8", "Wireless Headset", "1-8", "H8", "0a12", "0001");  // COM8
  const auto job = make_job();
  const std::uint64_t opens = platform::serial_open_count();

  const PrintResult failed = print_serial("COM3", job, std::nullopt);
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.error, port_off("COM3"));  // the configured port's own failure
  EXPECT_EQ(failed.migratedPort, std::nullopt);
  EXPECT_EQ(platform::serial_open_count(), opens);

  tree.add_rfcomm("rfcomm0", "AA:BB:CC:DD:EE:07");  // "Standard Serial over Bluetooth link (COM7)"
  PtyPeer& link = tree.add_node("rfcomm0");
  EXPECT_EQ(print_serial("COM3", job, std::nullopt).migratedPort, "COM7");
  EXPECT_EQ(link.read(job.size()), job);
  EXPECT_TRUE(unknown.read_pending().empty());
  EXPECT_TRUE(audio.read_pending().empty());
  EXPECT_EQ(platform::serial_open_count(), opens + 1);
}

TEST_F(SerialTransport, PortHeldElsewhereIsBusy) {
  add_com5();
  auto held = platform::open_serial_device("COM5", 9600);
  ASSERT_TRUE(held);

  EXPECT_EQ(print_serial("COM5", make_job(), std::nullopt).error, kBusy);
  const PingResult pinged = ping_serial("COM5", std::nullopt);
  EXPECT_EQ(pinged.error, kBusy);
  EXPECT_EQ(pinged.isStandby, std::nullopt);
  EXPECT_EQ(check_serial_port("COM5").isStandby, true);  // present, not ours
}

TEST_F(SerialTransport, PeerThatGoesAwayWhileWritingIsReportedAndNothingStaysOpen) {
  PtyPeer& printer = add_com5();
  PtyPeer& other = add_com6();

  auto handle = open_serial_port("COM5", 9600);
  ASSERT_TRUE(handle);
  printer.close();
  auto written = write_serial(*handle, make_job(), "COM5");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().error, kNotFunctioning);

  // Mid-print: the printer takes the first bytes and then disappears. No other port is tried.
  PtyPeer& again = add_usb("ttyUSB9", "POS-80 Printer", "1-9", "P9");
  tree.write_map(R"({"ports": {"COM5": "usb:0416:5011:P9:1.0", "COM6": "usb:0416:5011:P6:1.0"}})");
  std::thread peer([&again] {
    again.read(1);
    again.close();
  });
  const PrintResult printed = print_serial("COM5", make_job(1 << 20), std::nullopt);
  peer.join();
  EXPECT_EQ(to_json(printed).dump(), R"({"success":false,"error":"A device attached to the system is not functioning"})");
  EXPECT_TRUE(other.read_pending().empty());
  EXPECT_EQ(check_serial_port("COM6").isStandby, true);
}

TEST_F(SerialTransport, WritesThatStallEndAtTheirTimeOut) {
  add_com5();  // nobody reads: the device fills up
  PtyPeer& other = add_com6();
  const SerialWriteTimeouts short_limits{.constant = 30ms, .per_byte = 0ms};

  const PrintResult printed = print_serial("COM5", make_job(1 << 20), std::nullopt, short_limits);
  EXPECT_FALSE(printed.success);
  EXPECT_EQ(printed.error, kTimedOut);
  EXPECT_TRUE(other.read_pending().empty());
  EXPECT_EQ(check_serial_port("COM5").isStandby, true);  // the failed port was not kept
}

TEST_F(SerialTransport, ChecksTellHeldPresentAndMissingPortsApart) {
  add_com5();
  add_com6();
  ASSERT_EQ(to_json(ping_serial("COM5", 9600)).dump(), R"({"success":true,"isStandby":false})");
  const std::uint64_t opens = platform::serial_open_count();

  EXPECT_EQ(ping_serial("com5", std::nullopt).isStandby, false);  // held at this rate: not touched
  EXPECT_EQ(platform::serial_open_count(), opens);
  EXPECT_EQ(check_serial_port("COM5").isStandby, false);
  EXPECT_EQ(check_serial_port("COM6").isStandby, true);
  const PingResult missing = check_serial_port(" com11: ");
  EXPECT_EQ(to_json(missing).dump(), nlohmann::ordered_json({{"success", false}, {"error", port_off("COM11")}}).dump());

  // A forced check of another port lets go of the held one first.
  EXPECT_EQ(ping_serial("COM6", 9600).isStandby, false);
  EXPECT_EQ(check_serial_port("COM5").isStandby, true);
  EXPECT_EQ(check_serial_port("COM6").isStandby, false);

  const PingResult failed = ping_serial("COM11", 9600);
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.error, port_off("COM11"));
  EXPECT_EQ(failed.isStandby, std::nullopt);
  EXPECT_EQ(check_serial_port("COM6").isStandby, true);
}

TEST_F(SerialTransport, PoisonedLockStopsNothing) {
  PtyPeer& printer = add_com5();
  ASSERT_TRUE(print_serial("COM5", make_job(10), std::nullopt).success);
  printer.read(10);
  // Poisoning lasts for the process, so it happens in a child.
  EXPECT_EXIT(
      {
        poison_serial_lock_for_test();
        const std::uint64_t opens = platform::serial_open_count();
        const bool printed = print_serial("COM5", make_job(10), std::nullopt).success;
        const bool reused = platform::serial_open_count() == opens;
        // The plain check does not trust a poisoned slot: the held port reads as present only.
        const bool standby = check_serial_port("COM5").isStandby == true;
        close_cached_serial_port();
        ::_exit(printed && reused && standby ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tamrix::printer
