// Pieces the serial port files share inside the platform library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/serial_port.h"

namespace tamrix::platform::serial_detail {

// What sysfs tells about one tty device.
struct TtyDescription {
  std::string identity;     // key of the port map: stays the same when the kernel renames the tty
  std::string kind_name;    // product string, or a name for the kind of port
  std::string instance_id;  // Windows-style device instance id ("BTHENUM\..." for Bluetooth)
  std::optional<std::uint32_t> preferred_number;  // ttyS<n> asks for COM<n+1>
  bool unused_slot = false;                       // a legacy ttyS slot with no UART behind it
};

TtyDescription describe_tty(const SerialRoots& roots, std::string_view name);

// The device node the port map gives `port` now ("COM<n>", exact), or none when the name is not
// in the map or its device is not present.
std::optional<std::filesystem::path> resolve_serial_device(std::string_view port);

// Sets a line speed that has no B<rate> constant (14400, 28800, ...) through termios2.
bool set_custom_baud(int fd, std::uint32_t baud);

}  // namespace tamrix::platform::serial_detail
