// The records every printer command works with: the printer configuration the page sends, the
// per-call print options, and the two answers (print and ping).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tamrix::printer {

// How a printer is reached. The ordinals never leave the process.
enum class PrinterType : std::uint8_t { USB, COM, LAN, BLUETOOTH };

// The kind for one of the wire spellings ("USB", "serial", "wifi", ...); none for anything else.
std::optional<PrinterType> printer_type_from_spelling(std::string_view spelling);

// Every accepted spelling in wire order, for the unknown-kind message:
// "one of `USB`, `Usb`, ..., `bluetooth`".
const std::string& printer_type_spellings_list();

struct DesktopPrinterConfig {
  std::optional<std::string> name;   // display label only
  PrinterType type = PrinterType::USB;
  std::string address;               // spooler queue, serial port, or host[:port]
  std::optional<std::uint32_t> baudRate;
  std::uint32_t paperWidth = 80;     // millimetres; 80 when the page sends none
  std::optional<bool> skipLogo;      // none: no preference
  bool forceCheck = false;
};

struct PrintOptions {
  bool kickCashDrawer = false;
  std::optional<bool> skipLogo;      // when set, overrides the configuration's preference
};

struct PrintResult {
  bool success = false;
  std::optional<std::string> error;
  std::optional<std::string> migratedPort;
};

struct PingResult {
  bool success = false;
  std::optional<std::string> error;
  std::optional<bool> isStandby;
};

// The answers keep their field order on the wire and leave out empty optionals (never null).
nlohmann::ordered_json to_json(const PrintResult& result);
nlohmann::ordered_json to_json(const PingResult& result);

}  // namespace tamrix::printer
