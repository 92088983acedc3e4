/*
 * Runs serial port discovery, COM numbering and writing against a fake device tree, with
 * pseudo-terminals in place of real ports. The tree supplies the system entries and device nodes,
 * and list_serial_devices and present_serial_ports turn them into devices and COM names. Numbers
 * are kept in a JSON map file, so a test that needs a fixed number writes that map before the
 * first lookup. The SerialOpen tests then open COM5 through the map and check settings, bytes and
 * failures from the peer's end.
 */
#include <sys/stat.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/serial_port.h"
#include "platform/tests/fake_serial_tree.h"

namespace tamrix::platform {
namespace {

using namespace std::chrono_literals;
using testing::FakeSerialTree;
using Clock = std::chrono::steady_clock;

// A file that cannot be opened reads as empty text, so a missing map shows up as a failed
// comparison or parse.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Keeps the order of list_serial_devices; a caller that does not test that order sorts or searches
// the names.
std::vector<std::string> friendly_names() {
  std::vector<std::string> names;
  for (const auto& device : list_serial_devices()) names.push_back(device.friendly_name);
  return names;
}

TEST(SerialDeviceName, OnlySerialTtyNamesWithAShortNumber) {
  // One to four digits must follow the prefix and end the name: ttyUSB9999 passes, ttyUSB10000 and
  // ttyUSB0x do not. A path in front is refused as well.
  const std::pair<const char*, bool> cases[] = {
      {"ttyS0", true},     {"ttyUSB12", true}, {"ttyACM3", true}, {"rfcomm0", true}, {"ttyUSB9999", true},
      {"ttyUSB10000", false}, {"ttyUSB", false}, {"tty0", false},  {"ttyAMA0", false}, {"ttyUSB0x", false},
      {"../ttyUSB0", false},  {"ttyUSB-1", false}, {"", false},      {"COM3", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_serial_device_name(name), expected) << name;
}

TEST(SerialPortMap, NumbersStayWithTheirDeviceAcrossRestarts) {
  FakeSerialTree tree;
  tree.add_uart("ttyS0");
  tree.add_node("ttyS0");
  tree.add_usb_tty("ttyUSB0", "POS58 Printer", "1-1", "A1B2");
  tree.add_node("ttyUSB0");
  tree.add_rfcomm("rfcomm0", "aa:bb:cc:dd:ee:01", "2");

  // The board's first UART is COM1, as on Windows; other devices start at COM3.
  std::vector<std::string> names = friendly_names();
  // The Bluetooth link got COM3 and the printer COM4, although the printer was added to the tree
  // first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Communications Port (COM1)", "POS58 Printer (COM4)",
                                             "Standard Serial over Bluetooth link (COM3)"}));
  EXPECT_TRUE(std::filesystem::exists(tree.map_file()));

  // After a restart the printer comes back as ttyUSB1 while another adapter took ttyUSB0.
  tree.remove_node("ttyUSB0");
  // The old entries must go first, since the printer is added again at the same USB position 1-1
  // under a new tty name.
  std::filesystem::remove_all(tree.sys() / "class/tty/ttyUSB0");
  std::filesystem::remove_all(tree.sys() / "devices/usb1");
  tree.add_usb_tty("ttyUSB0", "", "1-2", "ZZ99", "1a86", "7523");
  tree.add_usb_tty("ttyUSB1", "POS58 Printer", "1-1", "A1B2");
  tree.add_node("ttyUSB0");
  tree.add_node("ttyUSB1");
  tree.restart();

  std::vector<std::string> present = present_serial_ports();
  std::sort(present.begin(), present.end());
  // COM3 is absent because rfcomm0 has no device node, but its number stays reserved, so the new
  // adapter gets COM5.
  EXPECT_EQ(present, (std::vector<std::string>{"COM1", "COM4", "COM5"}));
  names = friendly_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "POS58 Printer (COM4)"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "USB Serial Port (COM5)"), names.end());

  const auto map = nlohmann::json::parse(read_file(tree.map_file()));
  // The key holds the serial A1B2 and not the tty name, which is how the printer keeps COM4 as
  // ttyUSB1. The Bluetooth key is the address in capitals without colons, then the 2 given to
  // add_rfcomm.
  EXPECT_EQ(map["ports"]["COM4"], "usb:0416:5011:A1B2:1.0");
  EXPECT_EQ(map["ports"]["COM3"], "bluetooth:AABBCCDDEE01:2");
  struct stat info {};
  ASSERT_EQ(::stat(tree.map_file().c_str(), &info), 0);
  // The map must be readable and writable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(SerialPortMap, UnreadableMapIsKeptAsideAndNumberingStartsAfresh) {
  FakeSerialTree tree;
  // This is valid JSON, but COM3 holds a number where a device key is expected. The entry reserves
  // nothing, so the new device can take COM3.
  tree.write_map("{\"ports\": {\"COM3\": 7}}");
  tree.add_usb_tty("ttyACM0", "");
  tree.add_node("ttyACM0");

  EXPECT_EQ(friendly_names(), std::vector<std::string>{"USB Serial Device (COM3)"});
  EXPECT_EQ(read_file(std::filesystem::path(tree.map_file()).concat(".unreadable")), "{\"ports\": {\"COM3\": 7}}");
}

TEST(SerialDiscovery, SkipsEmptyUartSlotsAndDescribesBluetoothLinks) {
  FakeSerialTree tree;
  tree.write_map(R"({"ports": {"COM1": "tty:ttyS0", "COM8": "bluetooth:AABBCCDDEE01:1"}})");
  tree.add_uart("ttyS0");
  // The "0" marks the slot as empty: ttyS1 stays out of the list even though it has a device node.
  tree.add_uart("ttyS1", "0");
  tree.add_node("ttyS0");
  tree.add_node("ttyS1");
  tree.add_rfcomm("rfcomm0", "AA:BB:CC:DD:EE:01");
  tree.add_rfcomm("rfcomm1", "00:00:00:00:00:00");

  const auto devices = list_serial_devices();
  // Two Bluetooth links and ttyS0 make three, with the Bluetooth links listed first.
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].friendly_name, "Standard Serial over Bluetooth link (COM8)");
  EXPECT_EQ(devices[0].instance_id, "BTHENUM\\RFCOMM&AABBCCDDEE01_C00000001");
  EXPECT_EQ(devices[1].instance_id, "BTHENUM\\RFCOMM&000000000000_C00000001");
  EXPECT_EQ(devices[2].friendly_name, "Communications Port (COM1)");
  // The links are listed without a device node, but only a port with a node counts as present.
  EXPECT_EQ(present_serial_ports(), std::vector<std::string>{"COM1"});

  EXPECT_EQ(read_bluetooth_device_name("aabbccddee01"), std::nullopt);
  tree.add_bluetooth_name("AA:BB:CC:DD:EE:01", "RPP02N");
  EXPECT_EQ(read_bluetooth_device_name("aabbccddee01"), "RPP02N");
  // This has 12 characters, as many as an address without colons, so a length check alone would
  // let it through.
  EXPECT_EQ(read_bluetooth_device_name("../../etc/pa"), std::nullopt);
}

TEST(SerialDiscovery, MissingFoldersGiveEmptyLists) {
  FakeSerialTree tree;
  // This folder is never created, so the device, system and Bluetooth roots all point at nothing.
  const auto none = tree.root() / "none";
  set_serial_roots(SerialRoots{.dev = none, .sys = none, .bluetooth = none, .map_folder = {}});
  EXPECT_TRUE(list_serial_devices().empty());
  EXPECT_TRUE(present_serial_ports().empty());
}

// Maps COM5 to a pseudo-terminal named ttyUSB0. The tree must stay declared before peer, because
// members are initialised in that order and peer comes from the tree.
class SerialOpen : public ::testing::Test {
 protected:
  SerialOpen() {
    tree.write_map(R"({"ports": {"COM5": "tty:ttyUSB0"}})");
  }
  FakeSerialTree tree;
  testing::PtyPeer& peer = tree.add_node("ttyUSB0");
};

TEST_F(SerialOpen, WritesRawBytesAtTheRequestedSpeed) {
  // Compared as a difference, since other tests in the same process may already have opened ports.
  const std::uint64_t opens = serial_open_count();
  auto handle = open_serial_device("COM5", 19200);
  ASSERT_TRUE(handle) << static_cast<int>(handle.error().kind);
  EXPECT_EQ(serial_open_count(), opens + 1);

  termios settings{};
  ASSERT_EQ(::tcgetattr(peer.fd(), &settings), 0);  // the master reports the device's settings
  EXPECT_EQ(::cfgetospeed(&settings), B19200);
  EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  // No parity, one stop bit and no hardware flow control.
  EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);

  // Line ends and control bytes must pass untouched.
  std::vector<std::uint8_t> job(1000);
  // The values wrap after 255, so 1000 bytes cover each byte value at least three times, line
  // feed, carriage return and XON/XOFF included.
  std::iota(job.begin(), job.end(), 0);
  auto written = handle->write_until(job, Clock::now() + 2s);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, job.size());
  EXPECT_EQ(peer.read(job.size()), job);
}

TEST_F(SerialOpen, RatesWithoutATermiosConstantAreSetAsCustomRates) {
  auto handle = open_serial_device("COM5", 14400);
  ASSERT_TRUE(handle);
  termios settings{};
  ASSERT_EQ(::tcgetattr(peer.fd(), &settings), 0);
  // 14400 has no B constant, so the speed bits hold the marker alone and the rate itself is kept
  // outside them.
  EXPECT_EQ(settings.c_cflag & CBAUD, static_cast<tcflag_t>(CBAUDEX));  // the kernel's "other rate" marker
}

TEST_F(SerialOpen, PortsOutsideTheMapAreMissingAndAHeldPortIsDenied) {
  // COM6 has no map entry, and COM05 is not taken for COM5. Device names and paths are refused
  // too, so the map is the only way to a port.
  for (const char* name : {"COM6", "COM05", "COM", "ttyUSB0", "COM5/../ttyUSB0"}) {
    auto handle = open_serial_device(name, 9600);
    ASSERT_FALSE(handle) << name;
    EXPECT_EQ(handle.error().kind, SerialFailureKind::PortMissing) << name;
  }

  auto first = open_serial_device("COM5", 9600);
  ASSERT_TRUE(first);
  // The first handle is still open here; closing it below is what makes the port available again.
  auto second = open_serial_device("COM5", 9600);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, SerialFailureKind::AccessDenied);
  first->close();
  EXPECT_TRUE(open_serial_device("COM5", 9600));
}

TEST_F(SerialOpen, WritesStopAtTheDeadlineAndFailWhenThePeerIsGone) {
  auto handle = open_serial_device("COM5", 9600);
  ASSERT_TRUE(handle);

  // Nobody reads: the device fills up and the write ends at its deadline with what it took.
  std::vector<std::uint8_t> job(1 << 20, 'x');
  const auto started = Clock::now();
  auto written = handle->write_until(job, Clock::now() + 50ms);
  ASSERT_TRUE(written);
  EXPECT_LT(*written, job.size());
  EXPECT_LT(Clock::now() - started, 2s);
  auto nothing = handle->write_until(job, Clock::now() + 20ms);
  ASSERT_TRUE(nothing);
  // The device is still full, so nothing is taken. Reaching the deadline counts as success with 0
  // bytes, not as a failure.
  EXPECT_EQ(*nothing, 0u);

  peer.close();
  // A vanished peer must give an error; 0 bytes written would look like a device that is merely
  // full.
  auto failed = handle->write_until(job, Clock::now() + 2s);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, SerialFailureKind::DeviceNotFunctioning);
}

}  // namespace
}  // namespace tamrix::platform
