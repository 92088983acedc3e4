#include "printer/types.h"

#include <array>
#include <utility>

namespace tamrix::printer {

namespace {

// The wire spellings, grouped by kind in declaration order; the order is also the order of the
// unknown-kind message.
constexpr std::array<std::pair<std::string_view, PrinterType>, 18> kSpellings{{
    {"USB", PrinterType::USB},
    {"Usb", PrinterType::USB},
    {"usb", PrinterType::USB},
    {"COM", PrinterType::COM},
    {"SERIAL", PrinterType::COM},
    {"Serial", PrinterType::COM},
    {"com", PrinterType::COM},
    {"serial", PrinterType::COM},
    {"LAN", PrinterType::LAN},
    {"NETWORK", PrinterType::LAN},
    {"Network", PrinterType::LAN},
    {"WIFI", PrinterType::LAN},
    {"lan", PrinterType::LAN},
    {"network", PrinterType::LAN},
    {"wifi", PrinterType::LAN},
    {"BLUETOOTH", PrinterType::BLUETOOTH},
    {"Bluetooth", PrinterType::BLUETOOTH},
    {"bluetooth", PrinterType::BLUETOOTH},
}};

}  // namespace

std::optional<PrinterType> printer_type_from_spelling(std::string_view spelling) {
  for (const auto& [text, type] : kSpellings) {
    if (text == spelling) return type;
  }
  return std::nullopt;
}

const std::string& printer_type_spellings_list() {
  static const std::string list = [] {
    std::string out = "one of ";
    for (std::size_t i = 0; i < kSpellings.size(); ++i) {
      if (i > 0) out += ", ";
      out += "`";
      out += kSpellings[i].first;
      out += "`";
    }
    return out;
  }();
  return list;
}

nlohmann::ordered_json to_json(const PrintResult& result) {
  nlohmann::ordered_json out;
  out["success"] = result.success;
  if (result.error) out["error"] = *result.error;
  if (result.migratedPort) out["migratedPort"] = *result.migratedPort;
  return out;
}

nlohmann::ordered_json to_json(const PingResult& result) {
  nlohmann::ordered_json out;
  out["success"] = result.success;
  if (result.error) out["error"] = *result.error;
  if (result.isStandby) out["isStandby"] = *result.isStandby;
  return out;
}

}  // namespace tamrix::printer
