#include "printer/printer_list.h"

#include <algorithm>
#include <array>

#include "base/unicode_text.h"

namespace tamrix::printer {
namespace {

std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

bool is_usb_port(const std::optional<std::string>& port) {
  return port && port->size() >= 3 && ascii_upper(std::string_view(*port).substr(0, 3)) == "USB";
}

// A queue that is stopped, refuses jobs or whose device reports itself offline cannot print now.
bool is_offline(const platform::SpoolerDestination& destination) {
  return destination.state == platform::SpoolerQueueState::Stopped || !destination.accepting_jobs ||
         destination.offline_reported;
}

}  // namespace

nlohmann::ordered_json to_json(const SystemPrinterInfo& info) {
  nlohmann::ordered_json json;
  json["name"] = info.name;
  json["isDefault"] = info.isDefault;
  json["status"] = info.status;
  if (info.port) json["port"] = *info.port;
  return json;
}

bool is_virtual_printer_port(const std::optional<std::string>& port) {
  if (!port) return true;
  std::string text = ascii_upper(trim_unicode_whitespace(*port));
  if (text.empty()) return true;
  static constexpr std::array<std::string_view, 4> kVirtualPrefixes = {"NUL", "PORTPROMPT", "SHRFAX", "XPS"};
  for (std::string_view prefix : kVirtualPrefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return text.size() > 3 && text.starts_with("FILE");
}

std::optional<std::string> printer_port_from_device_uri(std::string_view device_uri) {
  std::string port(device_uri);
  // A network queue may carry its credentials in the URI (smb://user:password@host/queue).
  if (std::size_t scheme_end = port.find("://"); scheme_end != std::string::npos) {
    std::size_t authority = scheme_end + 3;
    std::size_t authority_end = port.find_first_of("/?#", authority);
    if (authority_end == std::string::npos) authority_end = port.size();
    std::size_t at = port.rfind('@', authority_end - 1);
    if (at != std::string::npos && at >= authority) port.erase(authority, at + 1 - authority);
  }
  while (!port.empty() && port.back() == ':') port.pop_back();
  std::string trimmed(trim_unicode_whitespace(port));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

void sort_system_printers(std::vector<SystemPrinterInfo>& printers) {
  std::stable_sort(printers.begin(), printers.end(), [](const SystemPrinterInfo& a, const SystemPrinterInfo& b) {
    bool a_virtual = is_virtual_printer_port(a.port);
    bool b_virtual = is_virtual_printer_port(b.port);
    if (a_virtual != b_virtual) return !a_virtual;
    return is_usb_port(a.port) && !is_usb_port(b.port);
  });
}

std::vector<SystemPrinterInfo> list_windows_printers(platform::PrintSpooler& spooler) {
  std::vector<SystemPrinterInfo> printers;
  auto connection = spooler.connect();
  if (!connection.ok()) return printers;
  auto destinations = (*connection)->list_destinations();
  if (!destinations.ok()) return printers;
  std::string default_name = (*connection)->default_destination();

  printers.reserve(destinations->size());
  for (const platform::SpoolerDestination& destination : *destinations) {
    printers.push_back(SystemPrinterInfo{
        .name = destination.name,
        .isDefault = !default_name.empty() && destination.name == default_name,
        .status = is_offline(destination) ? kPrinterOffline : kPrinterOnline,
        .port = printer_port_from_device_uri(destination.device_uri),
    });
  }
  sort_system_printers(printers);
  return printers;
}

nlohmann::ordered_json printer_get_printers(platform::PrintSpooler& spooler) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const SystemPrinterInfo& info : list_windows_printers(spooler)) list.push_back(to_json(info));
  return list;
}

}  // namespace tamrix::printer
