#include "printer/serial_ports.h"

#include <algorithm>
#include <array>
#include <map>

#include "base/unicode_text.h"

namespace tamrix::printer {

namespace {

// Words in a port's display name that tell what sits behind it (matched in lower case, as
// substrings of the whole name, port included).
constexpr std::array<std::string_view, 13> kAudioWords{"buds",    "earbuds", "headset", "headphone", "audio",
                                                       "speaker", "phantom", "kraken",  "realme",    "boat",
                                                       "noise",   "airpods", "handsfree"};
constexpr std::array<std::string_view, 18> kPrinterWords{"printer", "pos",      "thermal", "receipt",  "epson",
                                                         "xprinter", "tvs",     "rp",      "mpt",      "mtp",
                                                         "goojprt", "everycom", "rongta",  "58",       "80",
                                                         "zjiang",  "bt-printer", "rpp"};
constexpr std::array<std::string_view, 2> kSystemPhrases{"standard serial", "bluetooth link"};

// Bluetooth serial ports without a remote device carry this all-zero address.
constexpr std::string_view kUnboundAddress = "000000000000";
constexpr std::size_t kMaxBluetoothNameBytes = 256;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

std::string ascii_uppercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_upper);
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

}  // namespace

std::string_view device_type_name(SerialDeviceType type) {
  switch (type) {
    case SerialDeviceType::Printer: return "printer";
    case SerialDeviceType::Audio: return "audio";
    case SerialDeviceType::System: return "system";
    case SerialDeviceType::Unknown: break;
  }
  return "unknown";
}

nlohmann::ordered_json to_json(const SerialPortInfo& info) {
  nlohmann::ordered_json out;
  out["port"] = info.port;
  out["name"] = info.name;
  out["isPrinter"] = info.isPrinter;
  out["isRecommended"] = info.isRecommended;
  out["deviceType"] = device_type_name(info.deviceType);
  return out;
}

std::string normalize_port_name(std::string_view text) {
  std::string_view trimmed = trim_unicode_whitespace(text);
  while (!trimmed.empty() && trimmed.back() == ':') trimmed.remove_suffix(1);
  return ascii_uppercase(trimmed);
}

bool is_valid_serial_port_name(std::string_view normalised) {
  return normalised.size() >= 3 && normalised.substr(0, 3) == "COM";
}

std::uint32_t parse_com_number(std::string_view port) {
  if (port.substr(0, 3) != "COM") return kNoComNumber;
  std::string_view digits = port.substr(3);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return kNoComNumber;
  std::uint64_t number = 0;
  for (char c : digits) {
    if (!is_digit(c)) return kNoComNumber;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    if (number > kNoComNumber) return kNoComNumber;
  }
  return static_cast<std::uint32_t>(number);
}

std::optional<std::string> port_from_friendly_name(std::string_view friendly_name) {
  const std::string lower = ascii_lowercase(friendly_name);
  for (std::size_t at = lower.find("(com"); at != std::string::npos; at = lower.find("(com", at + 1)) {
    std::size_t end = at + 4;
    while (end < lower.size() && is_digit(lower[end])) ++end;
    if (end < lower.size() && lower[end] == ')') return "COM" + lower.substr(at + 4, end - at - 4);
  }
  return std::nullopt;
}

std::optional<std::string> bluetooth_address_from_instance_id(std::string_view instance_id) {
  const std::string upper = ascii_uppercase(instance_id);
  if (upper.find("BTHENUM") == std::string::npos) return std::nullopt;
  std::size_t start = 0;
  while (start <= upper.size()) {
    std::size_t end = upper.find('&', start);
    if (end == std::string::npos) end = upper.size();
    const std::string_view part = std::string_view(upper).substr(start, end - start);
    if (part.find('_') == 12 && std::all_of(part.begin(), part.begin() + 12, is_hex)) {
      return ascii_lowercase(part.substr(0, 12));
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> bluetooth_display_name(std::string_view raw) {
  raw = raw.substr(0, std::min(raw.find('\0'), kMaxBluetoothNameBytes));
  const std::string text = to_valid_utf8(raw);
  const std::string_view trimmed = trim_unicode_whitespace(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

SerialPortInfo classify_port_device(std::string_view port, std::string_view display_name, bool present) {
  SerialPortInfo info;
  info.port = normalize_port_name(port);
  info.name = trim_unicode_whitespace(display_name).empty() ? info.port : std::string(display_name);
  const std::string lower = ascii_lowercase(info.name);

  const bool audio = contains_any(lower, kAudioWords);
  if (audio) {
    info.deviceType = SerialDeviceType::Audio;
  } else if (contains_any(lower, kPrinterWords)) {
    info.deviceType = SerialDeviceType::Printer;
    info.isPrinter = true;
    info.isRecommended = present;
  } else if (contains_any(lower, kSystemPhrases)) {
    info.deviceType = SerialDeviceType::System;
  }
  return info;
}

void sort_serial_ports(std::vector<SerialPortInfo>& ports) {
  std::stable_sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
    if (a.isRecommended != b.isRecommended) return a.isRecommended;
    if (a.isPrinter != b.isPrinter) return a.isPrinter;
    const bool a_audio = a.deviceType == SerialDeviceType::Audio;
    const bool b_audio = b.deviceType == SerialDeviceType::Audio;
    if (a_audio != b_audio) return b_audio;
    const std::uint32_t a_number = parse_com_number(a.port);
    const std::uint32_t b_number = parse_com_number(b.port);
    if (a_number != b_number) return a_number < b_number;
    return a.port < b.port;
  });
}

SerialPortSources system_port_sources() {
  return SerialPortSources{
      .devices = [] { return platform::list_serial_devices(); },
      .present_ports = [] { return platform::present_serial_ports(); },
      .bluetooth_name = [](std::string_view address) { return platform::read_bluetooth_device_name(address); },
  };
}

std::set<std::string> read_serialcomm_registry(const SerialPortSources& sources) {
  std::set<std::string> ports;
  for (const std::string& raw : sources.present_ports()) {
    std::string port = normalize_port_name(raw);
    if (is_valid_serial_port_name(port)) ports.insert(std::move(port));
  }
  return ports;
}

bool port_in_serialcomm(std::string_view port, const SerialPortSources& sources) {
  return read_serialcomm_registry(sources).contains(normalize_port_name(port));
}

std::vector<SerialPortInfo> list_serial_ports(const SerialPortSources& sources) {
  const std::set<std::string> present = read_serialcomm_registry(sources);
  std::map<std::string, SerialPortInfo> entries;

  for (const platform::SerialDeviceInfo& device : sources.devices()) {
    const std::string friendly = to_valid_utf8(device.friendly_name);
    const auto port = port_from_friendly_name(friendly);
    if (!port) continue;
    // A Bluetooth port without a paired device behind it.
    if (device.instance_id.find(kUnboundAddress) != std::string::npos) continue;

    std::string display = friendly;
    if (ascii_uppercase(device.instance_id).find("BTHENUM") != std::string::npos) {
      if (const auto address = bluetooth_address_from_instance_id(device.instance_id)) {
        if (const auto raw = sources.bluetooth_name(*address)) {
          if (const auto name = bluetooth_display_name(*raw)) display = *name + " (" + *port + ")";
        }
      }
    }
    const bool is_present = present.empty() || present.contains(*port);
    entries.insert_or_assign(*port, classify_port_device(*port, display, is_present));
  }
  // Ports that exist without a device entry are still offered, under their bare name.
  for (const std::string& port : present) {
    if (!entries.contains(port)) entries.emplace(port, classify_port_device(port, port, true));
  }

  std::vector<SerialPortInfo> ports;
  ports.reserve(entries.size());
  for (auto& [port, info] : entries) ports.push_back(std::move(info));
  sort_serial_ports(ports);
  return ports;
}

nlohmann::ordered_json printer_get_serial_ports() {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const SerialPortInfo& info : list_serial_ports()) out.push_back(to_json(info));
  return out;
}

}  // namespace tamrix::printer
