// Serial and Bluetooth port discovery: the COM ports the system knows, each with a display name
// (a Bluetooth port shows its paired device's name) and a guess of what sits behind it, sorted
// so that present printers come first. Also the port-name helpers the serial transport uses.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/serial_port.h"

namespace tamrix::printer {

enum class SerialDeviceType : std::uint8_t { Printer, Audio, System, Unknown };

// "printer", "audio", "system" or "unknown".
std::string_view device_type_name(SerialDeviceType type);

struct SerialPortInfo {
  std::string port;            // "COM" and digits
  std::string name;            // display name
  bool isPrinter = false;      // deviceType is Printer
  bool isRecommended = false;  // a printer that is present now
  SerialDeviceType deviceType = SerialDeviceType::Unknown;
};

// {port, name, isPrinter, isRecommended, deviceType} in that order.
nlohmann::ordered_json to_json(const SerialPortInfo& info);

inline constexpr std::uint32_t kNoComNumber = 4294967295u;

// Trimmed at both ends, every trailing ':' removed, ASCII letters upper-cased: " com5:" -> "COM5".
std::string normalize_port_name(std::string_view text);

// A normalised name of at least 3 characters that starts with "COM".
bool is_valid_serial_port_name(std::string_view normalised);

// The number after "COM" (a leading '+' allowed), or kNoComNumber when there is none or it does
// not fit in 32 bits.
std::uint32_t parse_com_number(std::string_view port);

// "COM<digits>" from the first "(COM<digits>)" in a device's friendly name (any letter case,
// digits may be absent), or none.
std::optional<std::string> port_from_friendly_name(std::string_view friendly_name);

// The remote address (12 lower-case hexadecimal digits) in a Bluetooth ("BTHENUM") instance id:
// the first '&'-separated part whose first '_' stands at position 12 after 12 hex digits.
std::optional<std::string> bluetooth_address_from_instance_id(std::string_view instance_id);

// A stored Bluetooth device name as display text: up to the first NUL, invalid UTF-8 replaced,
// trimmed; none when nothing is left.
std::optional<std::string> bluetooth_display_name(std::string_view raw);

// The entry for one port: audio words win over printer words; "standard serial" and
// "bluetooth link" mark system ports; everything else is unknown.
SerialPortInfo classify_port_device(std::string_view port, std::string_view display_name, bool present);

// Present printers first, then printers, then non-audio before audio, then by COM number and
// port text. Stable.
void sort_serial_ports(std::vector<SerialPortInfo>& ports);

// What the listing reads from the system; the real one is system_port_sources().
struct SerialPortSources {
  std::function<std::vector<platform::SerialDeviceInfo>()> devices;
  std::function<std::vector<std::string>()> present_ports;
  std::function<std::optional<std::string>(std::string_view address)> bluetooth_name;
};
SerialPortSources system_port_sources();

// The normalised "COM..." names of the ports present now (empty when they cannot be read).
std::set<std::string> read_serialcomm_registry(const SerialPortSources& sources = system_port_sources());

// True when the normalised `port` is among the ports present now.
bool port_in_serialcomm(std::string_view port, const SerialPortSources& sources = system_port_sources());

// Every known port, classified and sorted.
std::vector<SerialPortInfo> list_serial_ports(const SerialPortSources& sources = system_port_sources());

// The answer of the command printer_get_serial_ports: an array, possibly empty.
nlohmann::ordered_json printer_get_serial_ports();

}  // namespace tamrix::printer
