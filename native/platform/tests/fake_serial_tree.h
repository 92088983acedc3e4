// A stand-in for the system's serial devices in a temporary folder: a /dev with pseudo-terminals
// linked in under tty names, a sysfs tree describing them, BlueZ's paired-device storage and the
// port map folder. Pointing the serial layer at it is all a test needs to print "on COM5".
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/tests/temp_folder.h"
#include "base/unique_fd.h"
#include "platform/serial_port.h"

namespace tamrix::testing {

namespace fs = std::filesystem;

// The far end of a pseudo-terminal: what a printer would receive.
class PtyPeer {
 public:
  PtyPeer() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (!master_.valid() || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return;
    }
    char name[128] = {};
    if (::ptsname_r(master_.get(), name, sizeof name) == 0) device_ = name;
    ::fcntl(master_.get(), F_SETFL, ::fcntl(master_.get(), F_GETFL) | O_NONBLOCK);
  }

  const fs::path& device() const { return device_; }
  int fd() const { return master_.get(); }

  // Reads until `count` bytes came or nothing more arrives for `quiet`.
  std::vector<std::uint8_t> read(std::size_t count,
                                 std::chrono::milliseconds quiet = std::chrono::milliseconds(2000)) {
    std::vector<std::uint8_t> out;
    std::uint8_t buffer[65536];
    while (out.size() < count) {
      pollfd ready{master_.get(), POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(quiet.count())) <= 0) break;
      const ssize_t n = ::read(master_.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      out.insert(out.end(), buffer, buffer + n);
    }
    return out;
  }

  // Whatever has arrived so far, without waiting long.
  std::vector<std::uint8_t> read_pending() { return read(SIZE_MAX, std::chrono::milliseconds(50)); }

  // The printer goes away: the device node disappears and writes to it fail.
  void close() { master_.reset(); }

 private:
  UniqueFd master_;
  fs::path device_;
};

class FakeSerialTree {
 public:
  FakeSerialTree() : previous_(platform::serial_roots()) {
    for (const char* dir : {"dev", "sys/class/tty", "sys/devices", "bluetooth", "map"}) {
      fs::create_directories(root() / dir);
    }
    restart();
  }
  ~FakeSerialTree() { platform::set_serial_roots(previous_); }
  FakeSerialTree(const FakeSerialTree&) = delete;
  FakeSerialTree& operator=(const FakeSerialTree&) = delete;

  const fs::path& root() const { return folder_.path(); }
  fs::path dev() const { return root() / "dev"; }
  fs::path sys() const { return root() / "sys"; }
  fs::path map_file() const { return root() / "map" / platform::kSerialPortMapFile; }

  // As after a restart of the program: the map is read again from its file.
  void restart() {
    platform::set_serial_roots(platform::SerialRoots{
        .dev = dev(), .sys = sys(), .bluetooth = root() / "bluetooth", .map_folder = root() / "map"});
  }

  // Fixes port numbers before the first scan, as an earlier run would have left them.
  void write_map(const std::string& json) {
    write(map_file(), json);
    restart();
  }

  // A device node /dev/<name> that is a fresh pseudo-terminal; answers its far end.
  PtyPeer& add_node(const std::string& name) {
    peers_.push_back(std::make_unique<PtyPeer>());
    fs::create_symlink(peers_.back()->device(), dev() / name);
    return *peers_.back();
  }

  void remove_node(const std::string& name) { fs::remove(dev() / name); }

  // sysfs for a USB serial adapter or printer: ttyUSB<n> below an interface folder, ttyACM<n> on it.
  void add_usb_tty(const std::string& name, const std::string& product, const std::string& usb_folder = "1-1",
                   const std::string& serial = "", const std::string& vendor = "0416",
                   const std::string& product_id = "5011") {
    const fs::path usb = sys() / "devices" / "usb1" / usb_folder;
    const fs::path interface = usb / (usb_folder + ":1.0");
    const fs::path device = name.starts_with("ttyUSB") ? interface / name : interface;
    fs::create_directories(device);
    write(usb / "idVendor", vendor + "\n");
    write(usb / "idProduct", product_id + "\n");
    if (!product.empty()) write(usb / "product", product + "\n");
    if (!serial.empty()) write(usb / "serial", serial + "\n");
    link_class(name, device);
  }

  // sysfs for a board UART; type 0 is a slot with no UART behind it.
  void add_uart(const std::string& name, const std::string& type = "4") {
    const fs::path device = sys() / "devices" / "pnp0" / name;
    fs::create_directories(device);
    link_class(name, device);
    write(sys() / "class" / "tty" / name / "type", type + "\n");
  }

  // sysfs for a Bluetooth serial link bound to `address` ("AA:BB:CC:DD:EE:FF").
  void add_rfcomm(const std::string& name, const std::string& address, const std::string& channel = "1") {
    const fs::path folder = sys() / "class" / "tty" / name;
    fs::create_directories(folder);
    write(folder / "address", address + "\n");
    write(folder / "channel", channel + "\n");
  }

  // A paired device as BlueZ stores it.
  void add_bluetooth_name(const std::string& address, const std::string& name) {
    write(root() / "bluetooth" / "00:1A:7D:DA:71:13" / address / "info",
          "[General]\nAlias=" + name + "\nName=" + name + "\n\n[LinkKey]\nKey=00\n");
  }

  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }

 private:
  void link_class(const std::string& name, const fs::path& device) {
    const fs::path folder = sys() / "class" / "tty" / name;
    fs::create_directories(folder);
    fs::create_symlink(device, folder / "device");
  }

  TempFolder folder_;
  platform::SerialRoots previous_;
  std::vector<std::unique_ptr<PtyPeer>> peers_;
};

}  // namespace tamrix::testing
