// The printers installed in the system spooler, for choosing a USB-type printer and for
// explaining a failed spooler job: name, default mark, online/offline and port. Printers on
// physical ports come first, USB ones first among them.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cups_spooler.h"

namespace tamrix::printer {

inline constexpr const char* kPrinterOnline = "ONLINE";
inline constexpr const char* kPrinterOffline = "OFFLINE";

struct SystemPrinterInfo {
  std::string name;
  bool isDefault = false;
  std::string status = kPrinterOnline;  // "ONLINE" or "OFFLINE"
  std::optional<std::string> port;      // none when the spooler names no port
};

// {name, isDefault, status, port} in that order; no port key when there is none.
nlohmann::ordered_json to_json(const SystemPrinterInfo& info);

// True for no port, an empty one, and ports that lead to no device: trimmed and upper-cased,
// one that begins with "NUL", "PORTPROMPT", "SHRFAX" or "XPS", or is longer than 3 characters
// and begins with "FILE".
bool is_virtual_printer_port(const std::optional<std::string>& port);

// The port shown for a queue's device URI: any "user:password@" taken out (it must not reach
// the page), every trailing ':' removed, white space trimmed; none when nothing is left.
std::optional<std::string> printer_port_from_device_uri(std::string_view device_uri);

// Physical ports before virtual ones, then USB ports ("USB..." in any case) before the others;
// the spooler's order otherwise.
void sort_system_printers(std::vector<SystemPrinterInfo>& printers);

// The installed printers, sorted; empty when the spooler cannot be asked.
std::vector<SystemPrinterInfo> list_windows_printers(
    platform::PrintSpooler& spooler = platform::system_print_spooler());

// The answer of the command printer_get_printers: an array, possibly empty.
nlohmann::ordered_json printer_get_printers(platform::PrintSpooler& spooler = platform::system_print_spooler());

}  // namespace tamrix::printer
