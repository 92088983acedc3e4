// Serial ports on Linux, presented the way the printer code knows them from Windows: every
// device is named "COM<n>", through a map kept in the data folder so that a device keeps its
// number across restarts. Devices are /dev/ttyS*, ttyUSB*, ttyACM* and rfcomm*; what they are
// is read from sysfs, and Bluetooth device names from BlueZ's storage.
//
// A port name from outside is only ever looked up in the map; it never becomes part of a path.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "base/unique_fd.h"

namespace tamrix::platform {

// Where the serial layer looks. Tests point every root at a temporary folder.
struct SerialRoots {
  std::filesystem::path dev = "/dev";
  std::filesystem::path sys = "/sys";
  std::filesystem::path bluetooth = "/var/lib/bluetooth";  // BlueZ: <adapter>/<device>/info
  std::filesystem::path map_folder;                         // holds the port map; empty: memory only
};

inline constexpr const char* kSerialPortMapFile = "serial_ports.json";

// The roots in use: the system's, with the map in the data folder ($APPDATA/tamrix-desktop-app,
// else the user's data folder + "com.tamrix.desktop"), until set_serial_roots replaces them.
SerialRoots serial_roots();

// Replaces the roots for the whole process and forgets the map held in memory; it is read
// again from the new map folder on next use.
void set_serial_roots(SerialRoots roots);

// True for the device names this layer handles: "ttyS", "ttyUSB", "ttyACM" or "rfcomm"
// followed by one to four digits.
bool is_serial_device_name(std::string_view name);

// One device the system shows as a serial port (the stand-in for the Ports device class).
struct SerialDeviceInfo {
  std::string friendly_name;  // "<product or kind> (COM<n>)"
  std::string instance_id;    // "BTHENUM\..." for Bluetooth links, carrying the remote address
};

// Every serial device sysfs lists, with its map number; unused legacy ttyS slots are left out.
std::vector<SerialDeviceInfo> list_serial_devices();

// The "COM<n>" names whose device node exists now (the stand-in for the registry port list).
// Empty when the device folder cannot be read.
std::vector<std::string> present_serial_ports();

// The raw "Name" BlueZ stored for the paired device with this address (12 hexadecimal digits,
// any case), at most 256 bytes; none when the address is malformed or nothing can be read.
std::optional<std::string> read_bluetooth_device_name(std::string_view address);

// Why a serial operation failed, in the terms the printer messages distinguish.
enum class SerialFailureKind : std::uint8_t {
  PortMissing,           // no such port, or its device is gone
  AccessDenied,          // held by another program, or no permission
  TimedOut,              // the device did not answer in time
  DeviceNotFunctioning,  // the device stopped working under an open port
  Other,
};

struct SerialFailure {
  SerialFailureKind kind = SerialFailureKind::Other;
  int os_error = 0;  // errno behind the failure, 0 when there is none
};

// An open, exclusively held serial port. Closing discards output the device never took, so a
// dead printer cannot hold up the close.
class SerialHandle {
 public:
  SerialHandle() = default;
  explicit SerialHandle(UniqueFd fd) : fd_(std::move(fd)) {}
  SerialHandle(SerialHandle&&) noexcept = default;
  SerialHandle& operator=(SerialHandle&& other) noexcept;
  SerialHandle(const SerialHandle&) = delete;
  SerialHandle& operator=(const SerialHandle&) = delete;
  ~SerialHandle() { close(); }

  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

  // Writes as much of `bytes` as the device takes before `deadline`. Answers the count written
  // (0 when the device took nothing in time), or the failure of the write.
  Expected<std::size_t, SerialFailure> write_until(std::span<const std::uint8_t> bytes,
                                                   std::chrono::steady_clock::time_point deadline);

  // Waits until the device has sent what was written, or until `deadline`; never longer.
  void drain_until(std::chrono::steady_clock::time_point deadline);

  void close();

 private:
  UniqueFd fd_;
};

// Opens the device mapped to `port` ("COM<n>", exact) exclusively and sets it up for raw output:
// `baud` (any rate the driver accepts), 8 data bits, no parity, one stop bit, no flow control,
// DTR and RTS on. Settings the device refuses are left as they are.
Expected<SerialHandle, SerialFailure> open_serial_device(std::string_view port, std::uint32_t baud);

// How many ports open_serial_device has opened in this process (tests count reopenings).
std::uint64_t serial_open_count();

}  // namespace tamrix::platform
