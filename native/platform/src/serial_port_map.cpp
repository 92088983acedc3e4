// The "COM<n>" names of serial devices: a map from each device's identity to its number, kept
// in the data folder so a printer keeps its port across restarts, and the two device scans
// (sysfs for the device list, /dev for the ports present now).
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "platform/private_files.h"
#include "platform/serial_port.h"
#include "serial_internal.h"

namespace tamrix::platform {

namespace fs = std::filesystem;

namespace {

// Numbers 1 and 2 stay with the board's own UARTs (ttyS0, ttyS1), as on Windows.
constexpr std::uint32_t kFirstFreeNumber = 3;
constexpr std::size_t kMaxDigits = 4;
constexpr std::string_view kDevicePrefixes[] = {"ttyUSB", "ttyACM", "ttyS", "rfcomm"};

std::string trimmed_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return {};
  std::string text = value;
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), space));
  text.erase(std::find_if_not(text.rbegin(), text.rend(), space).base(), text.end());
  return text;
}

// The data folder the program uses, as far as the environment tells it.
fs::path default_map_folder() {
  if (std::string appdata = trimmed_env("APPDATA"); !appdata.empty()) return fs::path(appdata) / "tamrix-desktop-app";
  fs::path data = trimmed_env("XDG_DATA_HOME");
  if (data.empty() || !data.is_absolute()) {
    const std::string home = trimmed_env("HOME");
    if (home.empty()) return {};
    data = fs::path(home) / ".local" / "share";
  }
  return data / "com.tamrix.desktop";
}

std::optional<std::uint32_t> parse_port_number(std::string_view port) {
  // Exactly "COM" and the decimal number, no sign or leading zero: one spelling per port.
  if (port.size() < 4 || port.size() > 3 + 9 || port.substr(0, 3) != "COM" || port[3] == '0') return std::nullopt;
  std::uint32_t number = 0;
  for (char c : port.substr(3)) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return number;
}

std::string port_name(std::uint32_t number) { return "COM" + std::to_string(number); }

// Device names in a fixed order (kind, then number), so first-time numbering does not depend on
// the order the folder happens to list them.
bool device_name_less(const std::string& a, const std::string& b) {
  const auto split = [](const std::string& name) {
    const std::size_t digits = name.find_first_of("0123456789");
    return std::pair(name.substr(0, digits), std::stoul(name.substr(digits)));
  };
  return split(a) < split(b);
}

class PortMap {
 public:
  explicit PortMap(SerialRoots roots) : roots_(std::move(roots)) {}

  const SerialRoots& roots() const { return roots_; }

  // The number of the device with `identity`, giving it one (and saving the map) when it is new.
  std::uint32_t number_for(const std::string& identity, std::optional<std::uint32_t> preferred) {
    load();
    if (auto found = numbers_.find(identity); found != numbers_.end()) return found->second;
    std::set<std::uint32_t> used;
    for (const auto& [key, number] : numbers_) used.insert(number);
    std::uint32_t number = kFirstFreeNumber;
    if (preferred && *preferred > 0 && !used.contains(*preferred)) {
      number = *preferred;
    } else {
      while (used.contains(number)) ++number;
    }
    numbers_.emplace(identity, number);
    save();
    return number;
  }

 private:
  fs::path file() const { return roots_.map_folder / kSerialPortMapFile; }

  void load() {
    if (loaded_) return;
    loaded_ = true;
    if (roots_.map_folder.empty()) return;
    std::ifstream in(file(), std::ios::binary);
    if (!in) {
      // A map that is there but cannot be read is never written over.
      std::error_code error;
      if (fs::exists(file(), error) || error) read_only_ = true;
      return;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!read_map(text)) {
      // Keep the unreadable file for inspection instead of writing over it.
      numbers_.clear();
      std::error_code error;
      fs::rename(file(), fs::path(file()).concat(".unreadable"), error);
      if (error) read_only_ = true;
    }
  }

  // {"ports": {"COM<n>": "<identity>", ...}}, each number and identity once.
  bool read_map(const std::string& text) {
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object() || !doc.contains("ports") || !doc["ports"].is_object()) return false;
    for (const auto& [port, identity] : doc["ports"].items()) {
      const auto number = parse_port_number(port);
      if (!number || !identity.is_string() || identity.get_ref<const std::string&>().empty()) return false;
      if (!numbers_.emplace(identity.get<std::string>(), *number).second) return false;
    }
    return true;
  }

  void save() const {
    if (roots_.map_folder.empty() || read_only_) return;
    nlohmann::json ports = nlohmann::json::object();
    for (const auto& [identity, number] : numbers_) ports[port_name(number)] = identity;
    const nlohmann::json doc = {{"ports", ports}};
    // A map that cannot be written still numbers the devices for this run.
    if (!create_private_directories(roots_.map_folder)) return;
    (void)write_file_atomically(file(), doc.dump(2) + "\n");
  }

  SerialRoots roots_;
  bool loaded_ = false;
  bool read_only_ = false;
  std::map<std::string, std::uint32_t> numbers_;  // identity -> COM number
};

struct SerialState {
  std::mutex mutex;
  std::optional<PortMap> map;  // built on first use from the default roots
};

SerialState& state() {
  static SerialState instance;
  return instance;
}

PortMap& port_map(SerialState& s) {
  if (!s.map) {
    SerialRoots roots;
    roots.map_folder = default_map_folder();
    s.map.emplace(std::move(roots));
  }
  return *s.map;
}

// A tty the scan of the device folder found, with its number.
struct NumberedNode {
  std::string name;
  std::uint32_t number = 0;
};

// The serial device nodes present now (character devices, legacy ttyS slots without a UART
// left out), numbered through the map.
std::vector<NumberedNode> scan_device_nodes(PortMap& map) {
  const SerialRoots& roots = map.roots();
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(roots.dev, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (!is_serial_device_name(name)) continue;
    struct stat info {};
    if (::stat(it->path().c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end(), device_name_less);

  std::vector<NumberedNode> nodes;
  for (const std::string& name : names) {
    const auto description = serial_detail::describe_tty(roots, name);
    if (description.unused_slot) continue;
    nodes.push_back({name, map.number_for(description.identity, description.preferred_number)});
  }
  return nodes;
}

}  // namespace

SerialRoots serial_roots() {
  SerialState& s = state();
  std::lock_guard lock(s.mutex);
  return port_map(s).roots();
}

void set_serial_roots(SerialRoots roots) {
  SerialState& s = state();
  std::lock_guard lock(s.mutex);
  s.map.emplace(std::move(roots));
}

bool is_serial_device_name(std::string_view name) {
  for (std::string_view prefix : kDevicePrefixes) {
    if (name.substr(0, prefix.size()) != prefix) continue;
    const std::string_view digits = name.substr(prefix.size());
    return !digits.empty() && digits.size() <= kMaxDigits &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

std::vector<SerialDeviceInfo> list_serial_devices() {
  SerialState& s = state();
  std::lock_guard lock(s.mutex);
  PortMap& map = port_map(s);

  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(map.roots().sys / "class" / "tty", error), end; !error && it != end;
       it.increment(error)) {
    if (std::string name = it->path().filename().string(); is_serial_device_name(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end(), device_name_less);

  std::vector<SerialDeviceInfo> devices;
  for (const std::string& name : names) {
    auto description = serial_detail::describe_tty(map.roots(), name);
    if (description.unused_slot) continue;
    const std::uint32_t number = map.number_for(description.identity, description.preferred_number);
    devices.push_back({description.kind_name + " (" + port_name(number) + ")", std::move(description.instance_id)});
  }
  return devices;
}

std::vector<std::string> present_serial_ports() {
  SerialState& s = state();
  std::lock_guard lock(s.mutex);
  std::vector<std::string> ports;
  for (const NumberedNode& node : scan_device_nodes(port_map(s))) ports.push_back(port_name(node.number));
  return ports;
}

namespace serial_detail {

std::optional<fs::path> resolve_serial_device(std::string_view port) {
  const auto wanted = parse_port_number(port);
  if (!wanted) return std::nullopt;
  SerialState& s = state();
  std::lock_guard lock(s.mutex);
  PortMap& map = port_map(s);
  for (const NumberedNode& node : scan_device_nodes(map)) {
    if (node.number == *wanted) return map.roots().dev / node.name;
  }
  return std::nullopt;
}

}  // namespace serial_detail

}  // namespace tamrix::platform
