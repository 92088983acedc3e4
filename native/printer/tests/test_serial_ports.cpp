#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tests/fake_serial_tree.h"
#include "printer/serial_ports.h"

namespace tamrix::printer {
namespace {

using testing::FakeSerialTree;

TEST(SerialPortNames, Normalising) {
  const std::pair<const char*, const char*> cases[] = {
      {" com5: ", "COM5"},   {"com3::", "COM3"},       {"\tCom12\n", "COM12"}, {"COM5 :", "COM5 "},
      {"lpt1", "LPT1"},      {"", ""},                 {"::", ""},             {"\xC2\xA0" "com7", "COM7"},
      {"cöm1", "CöM1"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalize_port_name(text), expected) << text;

  EXPECT_TRUE(is_valid_serial_port_name("COM"));
  EXPECT_TRUE(is_valid_serial_port_name("COM5"));
  EXPECT_FALSE(is_valid_serial_port_name("CO"));
  EXPECT_FALSE(is_valid_serial_port_name("LPT1"));
}

TEST(SerialPortNames, ComNumbers) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"COM1", 1},           {"COM10", 10},         {"COM+7", 7},          {"COM007", 7},
      {"COM", kNoComNumber}, {"COM-1", kNoComNumber}, {"COM1A", kNoComNumber}, {"COM+", kNoComNumber},
      {"COM4294967295", 4294967295u}, {"COM4294967296", kNoComNumber}, {"LPT1", kNoComNumber},
  };
  for (const auto& [port, expected] : cases) EXPECT_EQ(parse_com_number(port), expected) << port;
}

TEST(SerialPortNames, PortFromFriendlyName) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Communications Port (COM1)", "COM1"},
      {"Standard Serial over Bluetooth link (com8)", "COM8"},
      {"Printer (COM) ", "COM"},
      {"Odd (COMx) then (COM4)", "COM4"},
      {"USB Serial Port (COM3", std::nullopt},
      {"No port here", std::nullopt},
      {"Ünïcode (Com12)", "COM12"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(port_from_friendly_name(name), expected) << name;
}

TEST(SerialPortNames, BluetoothAddressFromInstanceId) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\\7&2A0A4F2B&0&DC0D30A1B2C3_C00000000",
       "dc0d30a1b2c3"},
      {"bthenum\\rfcomm&aabbccddee01_c00000001", "aabbccddee01"},
      {"BTHENUM\\X&AABBCCDDEEGG_C0", std::nullopt},   // not hexadecimal
      {"BTHENUM\\X&AABBCCDDEE0_C0", std::nullopt},    // '_' at 11
      {"USB\\VID_0416&AABBCCDDEE01_C0", std::nullopt}, // not a Bluetooth device
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(bluetooth_address_from_instance_id(id), expected) << id;
}

TEST(SerialPortNames, BluetoothDisplayName) {
  EXPECT_EQ(bluetooth_display_name("  RPP02N \n"), "RPP02N");
  EXPECT_EQ(bluetooth_display_name(std::string("MTP-II\0junk", 11)), "MTP-II");
  EXPECT_EQ(bluetooth_display_name("Caf\xE9"), "Caf\xEF\xBF\xBD");
  EXPECT_EQ(bluetooth_display_name(" \t "), std::nullopt);
  EXPECT_EQ(bluetooth_display_name(std::string(300, 'a'))->size(), 256u);
}

TEST(SerialPortClassification, NameWordsDecideTheType) {
  struct Case {
    const char* name;
    bool present;
    SerialDeviceType type;
    bool recommended;
  };
  const Case cases[] = {
      {"RPP02N (COM8)", true, SerialDeviceType::Printer, true},
      {"RPP02N (COM8)", false, SerialDeviceType::Printer, false},
      {"Headset Printer (COM4)", true, SerialDeviceType::Audio, false},  // audio words win
      {"boAt Rockerz (COM9)", true, SerialDeviceType::Audio, false},
      {"Standard Serial over Bluetooth link (COM6)", true, SerialDeviceType::System, false},
      {"Communications Port (COM1)", true, SerialDeviceType::Unknown, false},
      {"Intel Corporation UART (COM2)", true, SerialDeviceType::Printer, true},  // "rp" in Corporation
      {"USB Serial Device (COM58)", true, SerialDeviceType::Printer, true},      // "58" in the port
  };
  for (const Case& c : cases) {
    const SerialPortInfo info = classify_port_device("com8", c.name, c.present);
    EXPECT_EQ(info.port, "COM8");
    EXPECT_EQ(info.name, c.name);
    EXPECT_EQ(info.deviceType, c.type) << c.name;
    EXPECT_EQ(info.isPrinter, c.type == SerialDeviceType::Printer) << c.name;
    EXPECT_EQ(info.isRecommended, c.recommended) << c.name;
  }
  EXPECT_EQ(classify_port_device(" com12 ", "  ", true).name, "COM12");
}

TEST(SerialPortClassification, JsonKeepsItsKeyOrder) {
  const SerialPortInfo info = classify_port_device("COM8", "RPP02N (COM8)", true);
  EXPECT_EQ(to_json(info).dump(),
            R"j({"port":"COM8","name":"RPP02N (COM8)","isPrinter":true,"isRecommended":true,"deviceType":"printer"})j");
}

TEST(SerialPortSorting, PresentPrintersFirstThenByNumber) {
  std::vector<SerialPortInfo> ports = {
      classify_port_device("COM3", "Headset (COM3)", true),
      classify_port_device("COM", "Printer (COM)", true),
      classify_port_device("COM1", "Printer (COM1)", false),
      classify_port_device("COM10", "Printer (COM10)", true),
      classify_port_device("COM7", "Modem (COM7)", true),
      classify_port_device("COM2", "Printer (COM2)", true),
      classify_port_device("COM9", "Printer (COM9)", true),
      classify_port_device("COM02", "Modem (COM02)", true),
  };
  sort_serial_ports(ports);
  std::vector<std::string> order;
  for (const auto& port : ports) order.push_back(port.port);
  EXPECT_EQ(order, (std::vector<std::string>{"COM2", "COM9", "COM10", "COM", "COM1", "COM02", "COM7", "COM3"}));
}

// The system as the listing sees it, built in a temporary folder.
class SerialListing : public ::testing::Test {
 protected:
  std::vector<SerialPortInfo> listed() { return list_serial_ports(); }

  const SerialPortInfo* find(const std::vector<SerialPortInfo>& ports, const std::string& port) {
    for (const auto& info : ports) {
      if (info.port == port) return &info;
    }
    return nullptr;
  }

  FakeSerialTree tree;
};

TEST_F(SerialListing, BluetoothLinksShowThePairedDeviceName) {
  tree.write_map(R"({"ports": {"COM8": "bluetooth:AABBCCDDEE01:1", "COM7": "tty:rfcomm1"}})");
  tree.add_rfcomm("rfcomm0", "AA:BB:CC:DD:EE:01");
  tree.add_node("rfcomm0");
  tree.add_rfcomm("rfcomm1", "00:00:00:00:00:00");  // no paired device behind it
  tree.add_node("rfcomm1");

  // Without the device's name the link is a system port.
  auto ports = listed();
  ASSERT_NE(find(ports, "COM8"), nullptr);
  EXPECT_EQ(find(ports, "COM8")->name, "Standard Serial over Bluetooth link (COM8)");
  EXPECT_EQ(find(ports, "COM8")->deviceType, SerialDeviceType::System);
  // The unbound link is only offered as a bare present port.
  ASSERT_NE(find(ports, "COM7"), nullptr);
  EXPECT_EQ(find(ports, "COM7")->name, "COM7");
  EXPECT_EQ(find(ports, "COM7")->deviceType, SerialDeviceType::Unknown);

  tree.add_bluetooth_name("AA:BB:CC:DD:EE:01", " RPP02N ");
  ports = listed();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(to_json(ports[0]).dump(),
            R"j({"port":"COM8","name":"RPP02N (COM8)","isPrinter":true,"isRecommended":true,"deviceType":"printer"})j");
  EXPECT_EQ(printer_get_serial_ports()[0], to_json(ports[0]));
}

TEST_F(SerialListing, KindsOfPortsAndTheirOrder) {
  tree.write_map(R"({"ports": {
      "COM1": "tty:ttyS0",
      "COM2": "usb:0416:5011:P2:1.0",
      "COM10": "usb:0416:5011:P10:1.0",
      "COM4": "usb:0416:5011:H4:1.0",
      "COM12": "tty:ttyUSB12",
      "COM5": "usb:0416:5011:G5:1.0",
      "COM6": "usb:0416:5011:A6:1.0"}})");
  tree.add_uart("ttyS0");
  tree.add_node("ttyS0");
  tree.add_usb_tty("ttyUSB0", "POS-80 Thermal", "1-1", "P10");
  tree.add_node("ttyUSB0");
  tree.add_usb_tty("ttyUSB1", "Receipt Printer", "1-2", "P2");
  tree.add_node("ttyUSB1");
  tree.add_usb_tty("ttyACM0", "Wireless Headset", "1-3", "H4");
  tree.add_node("ttyACM0");
  tree.add_usb_tty("ttyACM1", "Gadget (COM)", "1-4", "G5");  // its product text hides the real port
  tree.add_node("ttyACM1");
  tree.add_usb_tty("ttyACM2", "Label Printer", "1-5", "A6");  // listed by sysfs, no device node
  tree.add_node("ttyUSB12");                                   // a device node sysfs does not describe

  const auto ports = listed();
  std::vector<std::string> order;
  for (const auto& port : ports) order.push_back(port.port + " " + port.name);
  EXPECT_EQ(order, (std::vector<std::string>{
                       "COM2 Receipt Printer (COM2)",
                       "COM10 POS-80 Thermal (COM10)",
                       "COM6 Label Printer (COM6)",
                       "COM1 Communications Port (COM1)",
                       "COM5 COM5",
                       "COM12 COM12",
                       "COM Gadget (COM) (COM5)",
                       "COM4 Wireless Headset (COM4)",
                   }));
  EXPECT_FALSE(find(ports, "COM6")->isRecommended);  // not present now
  EXPECT_EQ(find(ports, "COM1")->deviceType, SerialDeviceType::Unknown);
  EXPECT_EQ(find(ports, "COM12")->deviceType, SerialDeviceType::Unknown);
  EXPECT_FALSE(find(ports, "COM12")->isRecommended);
  EXPECT_EQ(find(ports, "COM4")->deviceType, SerialDeviceType::Audio);

  EXPECT_TRUE(port_in_serialcomm(" com2: "));
  EXPECT_FALSE(port_in_serialcomm("COM6"));
}

TEST_F(SerialListing, WithoutTheListOfPresentPortsEveryDeviceCountsAsPresent) {
  tree.write_map(R"({"ports": {"COM3": "usb:0416:5011:P3:1.0"}})");
  tree.add_usb_tty("ttyUSB0", "Thermal Printer", "1-1", "P3");
  std::filesystem::remove_all(tree.dev());

  const auto ports = listed();
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_TRUE(ports[0].isRecommended);
  EXPECT_FALSE(port_in_serialcomm("COM3"));
  EXPECT_TRUE(read_serialcomm_registry().empty());
}

TEST(SerialListingSources, LaterDeviceWithTheSamePortReplacesTheEarlier) {
  const SerialPortSources sources{
      .devices =
          [] {
            return std::vector<platform::SerialDeviceInfo>{{"Modem (COM3)", "USB\\A"},
                                                           {"Thermal Printer (COM3)", "USB\\B"},
                                                           {"No port", "USB\\C"}};
          },
      .present_ports = [] { return std::vector<std::string>{"com3", "LPT1", "CO"}; },
      .bluetooth_name = [](std::string_view) { return std::optional<std::string>(); },
  };
  const auto ports = list_serial_ports(sources);
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].name, "Thermal Printer (COM3)");
  EXPECT_TRUE(ports[0].isRecommended);
}

}  // namespace
}  // namespace tamrix::printer
