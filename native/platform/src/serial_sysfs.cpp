// What a serial device is, read from sysfs (product strings, USB ids, Bluetooth link addresses)
// and from BlueZ's storage of paired devices.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/serial_port.h"
#include "serial_internal.h"

namespace tamrix::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxAttributeBytes = 4096;
constexpr std::size_t kMaxBluetoothNameBytes = 256;
constexpr int kUsbSearchDepth = 4;

// The start of a small file, or none when it cannot be read.
std::optional<std::string> read_attribute_raw(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data(kMaxAttributeBytes, '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  if (in.bad()) return std::nullopt;
  data.resize(static_cast<std::size_t>(in.gcount()));
  return data;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trim_ascii(std::string text) {
  auto begin = std::find_if_not(text.begin(), text.end(), is_ascii_space);
  auto end = std::find_if_not(text.rbegin(), std::string::reverse_iterator(begin), is_ascii_space).base();
  return std::string(begin, end);
}

// A sysfs attribute as one line of display text: trimmed, control characters as blanks.
std::string read_attribute(const fs::path& path) {
  std::string text = trim_ascii(read_attribute_raw(path).value_or(""));
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return text;
}

// Only printable ASCII goes into a map key, so the key reads back exactly as it was written.
std::string key_part(std::string_view text) {
  std::string out;
  for (char c : text) out += (c > 0x20 && c < 0x7F) ? c : '_';
  return out;
}

std::string upper_ascii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool all_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// "aa:bb:cc:dd:ee:ff" -> "AABBCCDDEEFF"; empty for anything else.
std::string bluetooth_address_digits(std::string_view address) {
  if (address.size() != 17) return {};
  std::string digits;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (i % 3 == 2) {
      if (address[i] != ':') return {};
    } else {
      digits += address[i];
    }
  }
  return all_hex(digits) ? upper_ascii(digits) : std::string{};
}

// The USB device above a tty's device link (the folder with idVendor), and the name of the
// interface folder on the way ("1-1.2:1.0"), staying inside the sysfs root.
struct UsbPlace {
  fs::path device;
  std::string interface_name;
};

std::optional<UsbPlace> find_usb_device(const fs::path& sys_root, const fs::path& tty_folder) {
  std::error_code error;
  const fs::path root = fs::weakly_canonical(sys_root, error);
  if (error) return std::nullopt;
  fs::path at = fs::canonical(tty_folder / "device", error);
  if (error) return std::nullopt;
  UsbPlace place;
  for (int depth = 0; depth < kUsbSearchDepth; ++depth) {
    const auto [root_end, ignored] = std::mismatch(root.begin(), root.end(), at.begin(), at.end());
    if (root_end != root.end() || at == root) return std::nullopt;
    const std::string folder = at.filename().string();
    if (place.interface_name.empty() && folder.find(':') != std::string::npos) place.interface_name = folder;
    if (fs::exists(at / "idVendor", error)) {
      place.device = at;
      return place;
    }
    at = at.parent_path();
  }
  return std::nullopt;
}

serial_detail::TtyDescription describe_usb_tty(const SerialRoots& roots, const fs::path& folder, std::string_view name) {
  serial_detail::TtyDescription out;
  const bool acm = starts_with(name, "ttyACM");
  out.kind_name = acm ? "USB Serial Device" : "USB Serial Port";
  out.identity = "tty:" + std::string(name);
  out.instance_id = "USB\\" + std::string(name);

  const auto usb = find_usb_device(roots.sys, folder);
  if (!usb) return out;
  if (std::string product = read_attribute(usb->device / "product"); !product.empty()) out.kind_name = product;
  const std::string vendor = key_part(read_attribute(usb->device / "idVendor"));
  const std::string product_id = key_part(read_attribute(usb->device / "idProduct"));
  const std::string serial = key_part(read_attribute(usb->device / "serial"));
  // Without a serial number the socket the device sits in tells it apart from a twin.
  std::string key = "usb:" + vendor + ":" + product_id + ":" +
                    (serial.empty() ? "@" + key_part(usb->device.filename().string()) : serial);
  const std::size_t colon = usb->interface_name.find(':');
  if (colon != std::string::npos) key += ":" + key_part(usb->interface_name.substr(colon + 1));
  std::error_code error;
  const fs::path port_device = fs::canonical(folder / "device", error);
  if (!error) {
    if (std::string number = read_attribute(port_device / "port_number"); !number.empty()) key += "." + key_part(number);
  }
  out.identity = key;
  out.instance_id = "USB\\VID_" + upper_ascii(vendor) + "&PID_" + upper_ascii(product_id) + "\\" + std::string(name);
  return out;
}

serial_detail::TtyDescription describe_rfcomm(const fs::path& folder, std::string_view name) {
  serial_detail::TtyDescription out;
  out.kind_name = "Standard Serial over Bluetooth link";
  std::string digits = bluetooth_address_digits(read_attribute(folder / "address"));
  std::string channel = read_attribute(folder / "channel");
  if (channel.empty() || channel.size() > 8 || !std::all_of(channel.begin(), channel.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    channel = "0";
  }
  const bool bound = !digits.empty() && digits != "000000000000";
  out.identity = bound ? "bluetooth:" + digits + ":" + channel : "tty:" + std::string(name);
  // Laid out like a Windows Bluetooth serial instance id: the remote address followed by "_C"
  // and the channel, an unbound link carrying the all-zero address.
  out.instance_id = "BTHENUM\\RFCOMM&" + (digits.empty() ? std::string("000000000000") : digits) + "_C" +
                    std::string(8 - channel.size(), '0') + channel;
  return out;
}

}  // namespace

namespace serial_detail {

TtyDescription describe_tty(const SerialRoots& roots, std::string_view name) {
  const fs::path folder = roots.sys / "class" / "tty" / std::string(name);
  if (starts_with(name, "ttyUSB") || starts_with(name, "ttyACM")) return describe_usb_tty(roots, folder, name);
  if (starts_with(name, "rfcomm")) return describe_rfcomm(folder, name);

  TtyDescription out;  // ttyS<n>: a UART on the board
  const std::string digits(name.substr(4));
  out.kind_name = "Communications Port";
  out.identity = "tty:" + std::string(name);
  out.instance_id = "ACPI\\PNP0501\\" + digits;
  out.preferred_number = static_cast<std::uint32_t>(std::stoul(digits)) + 1;
  // The kernel keeps ttyS slots with no UART; their type reads 0 ("unknown port").
  out.unused_slot = read_attribute(folder / "type") == "0";
  return out;
}

}  // namespace serial_detail

std::optional<std::string> read_bluetooth_device_name(std::string_view address) {
  if (address.size() != 12 || !all_hex(address)) return std::nullopt;
  const std::string upper = upper_ascii(std::string(address));
  std::string folder_name;
  for (std::size_t i = 0; i < upper.size(); i += 2) {
    if (i > 0) folder_name += ':';
    folder_name += upper.substr(i, 2);
  }

  std::error_code error;
  std::vector<fs::path> adapters;
  for (fs::directory_iterator it(serial_roots().bluetooth, error), end; !error && it != end; it.increment(error)) {
    adapters.push_back(it->path());
  }
  std::sort(adapters.begin(), adapters.end());
  for (const fs::path& adapter : adapters) {
    std::ifstream in(adapter / folder_name / "info", std::ios::binary);
    if (!in) continue;
    // BlueZ keeps an ini file; the remote name is "Name=" in the [General] group.
    std::string line;
    bool general = false;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line.front() == '[') {
        general = line == "[General]";
      } else if (general && starts_with(line, "Name=")) {
        std::string name = line.substr(5);
        if (name.size() > kMaxBluetoothNameBytes) name.resize(kMaxBluetoothNameBytes);
        return name;
      }
    }
  }
  return std::nullopt;
}

}  // namespace tamrix::platform
